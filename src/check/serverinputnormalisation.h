#pragma once

#include <QString>

// The host and port as a person types them, made into what CheckServerInput
// and the resolver take: NFKC turns full-width ASCII into ASCII and the
// ideographic space into a space, and blanks at either end go. A name that is
// still not ASCII is converted to its ASCII form by IDNA (UTS #46, as
// browsers do): 日本.jp becomes xn--wgv71a.jp. A scoped IPv6 literal's
// interface name becomes its index (::1%lo becomes ::1%1), which the
// system's address parser reads for every address, not only link-local ones.
// Whatever cannot be converted is returned as far as it got, for
// CheckServerInput to say what is wrong with it.
QString NormalisedHost(const QString &typed);
// The host as the log and the JSON name it: NFKC and trimmed, but an
// internationalised name in its own letters (日本.jp), not its ASCII form.
QString ShownHost(const QString &typed);
QString NormalisedPort(const QString &typed);

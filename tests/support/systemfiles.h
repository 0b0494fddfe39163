#pragma once

#include <transport/hostlookup.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <variant>

#include <sys/mount.h>

// A test's own /etc/hosts and /etc/resolv.conf, inside a mount namespace of
// its own (NETNS_RUN_INSIDE with mountNamespace): nothing outside sees them.
namespace SystemFiles {

// Replaces `path` with `content` for the rest of the (namespaced) process;
// false, with errno set, when it cannot.
inline bool BindOver(const char *path, const QByteArray &content, QTemporaryFile &file)
{
    if (!file.open() || file.write(content) != content.size() || !file.flush())
        return false;
    return mount(qPrintable(file.fileName()), path, nullptr, MS_BIND, nullptr) == 0;
}

// A hosts file naming `name` at each of `addresses`.
inline QByteArray HostsNaming(const QString &name, const QStringList &addresses)
{
    QByteArray hosts;
    for (const QString &address : addresses)
        hosts += (address + u' ' + name + u'\n').toUtf8();
    return hosts;
}

// A resolver that never answers: 127.0.0.53, where the test keeps a socket
// that swallows every query, asked patiently.
inline constexpr char SilentResolver[] = "nameserver 127.0.0.53\noptions timeout:30 attempts:5\n";

// The addresses the system's resolver gives for `name`, in its order (RFC
// 6724 sorts them), each once; empty when it gives none.
inline QStringList ResolvedAddresses(const std::string &name)
{
    const LookupResult found = ResolveWithSystem(name);
    QStringList order;
    if (const auto *addresses = std::get_if<std::vector<SocketAddress>>(&found)) {
        for (const SocketAddress &address : *addresses)
            order << QString::fromStdString(address.HostText());
    }
    order.removeDuplicates();
    return order;
}

} // namespace SystemFiles

#include "peertext.h"

#include <platform/characters.h>

namespace Nts {

std::string PeerText::Showable() const
{
    std::string shown;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::optional<Utf8Character> c = Utf8CharacterAt(bytes, at);
        if (!c || ShownAsDot(c->code)) {
            shown += '.';
            at += c ? c->length : 1;
        } else {
            shown.append(bytes, at, c->length);
            at += c->length;
        }
    }
    return shown;
}

} // namespace Nts

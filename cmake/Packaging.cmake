# What the installed files and the Debian package (`make deb`, CPack's DEB
# generator) are called and say about themselves. The version is the one of
# project() in the top CMakeLists.txt; nothing here repeats it.

# AppStream wants a reverse-DNS component id, and the desktop entry is
# installed under the same name so that software centres pair them. The
# project has no domain of its own yet: example.org is reserved and so cannot
# collide with anyone's id. Change it once the project has a home.
set(SNTP_APP_ID "org.example.sntpclient" CACHE STRING
    "AppStream component id and the installed desktop entry's name")
# AppStream takes screenshots by web URL only: where docs/screenshot.png is
# published. A placeholder until the project has a home, like the id.
set(SNTP_SCREENSHOT_URL "https://example.org/sntpclient/docs/screenshot.png"
    CACHE STRING "Web address of docs/screenshot.png for the AppStream metadata")
set(SNTP_MAINTAINER
    "Seed 35905a3f maintainers <maintainers@users.noreply.c-seed-35905a3f.example>"
    CACHE STRING "Maintainer of the Debian package")

# The date of this release in the changelog and the AppStream metadata;
# string(TIMESTAMP) follows SOURCE_DATE_EPOCH, which `make deb` sets to the
# last commit's time so that rebuilding the same commit gives the same files.
string(TIMESTAMP SNTP_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP SNTP_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sntpclient)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${SNTP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compare this computer's clock with a time server")
set(CPACK_PACKAGE_DESCRIPTION
    "A small desktop tool that sends one SNTP request (RFC 4330) over UDP to a\n\
server and logs how long the exchange took, whether the local clock is behind,\n\
ahead of or in step with the server's and by how many seconds, and the reply\n\
itself as a hex dump and a decoded header. The interface is in Japanese.\n\
The command line queries servers without a window, as text, JSON Lines or\n\
a monitoring-plugin line. It never sets the clock.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Debian's policy modes for the directories the package creates, whatever the
# builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps on the binaries, never by hand, and
# are added to these: a Japanese font, without which every character of the
# window is an empty box (IPA Gothic, the log's fixed-pitch one, first), and
# qtbase_ja.qm, Qt's own texts in Japanese.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

#include "platform/standard_descriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

StandardDescriptors OpenClosedStandardDescriptors() {
    StandardDescriptors found;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        found.closed[fd] = true;
        // Lower ones are open by now, so this takes the number; left open across exec, as a
        // standard descriptor is.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0) {
            found.error = errno;
            return found;
        }
        if (null != fd) {
            const bool moved = ::dup2(null, fd) == fd;
            found.error = moved ? 0 : errno;
            ::close(null);
            if (!moved) return found;
        }
    }
    return found;
}

} // namespace platform

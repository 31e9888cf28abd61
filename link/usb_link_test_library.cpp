// A stand-in USB link library for the binding's test: "open_dev" reports a
// device while TARVO_TEST_USB_PRESENT is "1"; "open_file" opens PIPE00 and
// PIPE01 (on /dev/null) and refuses any other name.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int open_dev(void) {
    const char* present = std::getenv("TARVO_TEST_USB_PRESENT");
    return present && std::strcmp(present, "1") == 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                                                     : -1;
}

extern "C" __attribute__((visibility("default"))) int open_file(const char* pipe) {
    if (std::strcmp(pipe, "PIPE00") == 0)
        return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (std::strcmp(pipe, "PIPE01") == 0)
        return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return -1;
}

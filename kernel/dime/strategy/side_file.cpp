// Helpers shared by the strategies.
#include "dime/strategy/side_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tera/transform/transform.h"

FILE* dime_open_side_file(const char* path) {
    if (!path) return nullptr;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

const char* dime_cand_text(const char* s) {
    return !s ? "%%%UNDEF%%%" : *s ? s : "-BLANK-";
}

const char* dime_first_alternative(TeraTransform* t, const char* s, AceAttach* arena) {
    if (!t || !s) return s;
    char* coded = t->code(s, arena);
    if (!coded) return s;
    if (char* bar = std::strchr(coded, '|')) *bar = 0;
    return coded;
}

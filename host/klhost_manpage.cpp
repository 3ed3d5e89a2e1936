// Writes the man page from its template: the lines "@OPTIONS@" and
// "@PARAMETERS@" become the sections that klhost's tables of options and
// parameters make, the same tables `klhost --help` prints.
//
// usage: klhost_manpage TEMPLATE OUTPUT
#include <cstdio>
#include <cstring>

#include "klhostoptions.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: klhost_manpage TEMPLATE OUTPUT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "r");
    std::FILE* out = std::fopen(argv[2], "w");
    if (!in || !out) {
        std::fprintf(stderr, "klhost_manpage: cannot open %s\n", in ? argv[2] : argv[1]);
        return 2;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        if (std::strcmp(line, "@OPTIONS@\n") == 0)
            klhost::printManOptions(out);
        else if (std::strcmp(line, "@PARAMETERS@\n") == 0)
            klhost::printManParameters(out);
        else
            std::fputs(line, out);
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 2;
}

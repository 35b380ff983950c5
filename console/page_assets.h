// The page's files, built into the program (embed_page.cmake writes their
// bytes into page_assets.cpp at build time).
#ifndef HALVO_CONSOLE_PAGE_ASSETS_H
#define HALVO_CONSOLE_PAGE_ASSETS_H

#include <cstddef>

namespace console {

struct PageFile {
    const char* name;  // "index.html", "console.js", ...
    const unsigned char* bytes;
    std::size_t size;
};

// Ends with an entry whose name is null.
extern const PageFile kPageFiles[];

}  // namespace console

#endif

// The page's files, compiled into the program from serve/page/ (plain HTML, CSS and
// JavaScript, served as they are written: the page needs no build step and fetches nothing
// from anywhere but this server).
#pragma once

#include <cstddef>

namespace huesift_serve {

struct PageAsset {
    const unsigned char* bytes;
    size_t size;
    const char* content_type;
};

const PageAsset& page_html();
const PageAsset& page_js();
const PageAsset& page_css();

}  // namespace huesift_serve

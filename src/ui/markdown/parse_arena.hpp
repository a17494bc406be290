// Memory for one markdown parse: the parser's nodes and buffers are cut from
// a few large blocks that are given back together when the parse ends, in
// place of one heap allocation and one free per node and buffer.
//
//   parse_arena::Scope scope;   // this thread's parser memory until the scope ends
//   cmark_parser* p = cmark_parser_new_with_mem(options, parse_arena::allocator());
//   ...                         // free the parser and its document before the scope ends
#pragma once

#include <memory>

#include <cmark-gfm.h>

namespace qarv::ui::markdown::parse_arena {

class Arena;

// Makes a fresh arena the one `allocator()` uses on this thread; the previous
// one is restored when the scope ends. Everything allocated through
// `allocator()` inside the scope must be freed before it ends.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::unique_ptr<Arena> arena_;
    Arena* previous_;
};

// The parser's allocator, backed by the innermost scope's arena on this thread.
cmark_mem* allocator();

}  // namespace qarv::ui::markdown::parse_arena

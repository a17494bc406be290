// Carrying the local entries across a rebuild of the transcript from a fresh
// history: preserve before the load, restore or restore_positions after it.
//
//   preserve(t)                   every local entry with its place among the server entries
//   restore(t, list)              re-adds them by the ordinary placement rules
//   restore_positions(t, list)    also moves each back behind as many server entries as before
//   preserve_file_image_links(local_raw, server_raw)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "transcript/stored.hpp"

namespace qarv::transcript {
class Transcript;
}

namespace qarv::transcript::local::positions {

struct PreservedEntry {
    std::string id;
    Json raw;
    std::size_t server_before = 0;    // server entries that stood before it
    bool followed_by_server = false;  // a server entry stood after it
};

std::vector<PreservedEntry> preserve(const Transcript& t);
void restore(Transcript& t, std::vector<PreservedEntry> list);
void restore_positions(Transcript& t, std::vector<PreservedEntry> list);

// When the server's copy of a local prompt carries inline images where the local
// one had files, gives the server's copy the local file attachments. Returns
// whether it changed `server_raw`.
bool preserve_file_image_links(const Json& local_raw, Json& server_raw);

}  // namespace qarv::transcript::local::positions

/*
 * Saves the local entries of a transcript and puts them back after a reload. preserve notes how
 * many server entries stand before each one. restore_entries goes through the records in their
 * saved order: an id the transcript already holds only gets file attachments carried over, any
 * other is inserted again. For restore_positions, restore_position then moves the inserted entry
 * up to its former place.
 */
#include "transcript/positions.hpp"

#include "transcript/transcript.hpp"

namespace qarv::transcript::local::positions {

namespace {

bool is_image_item(const Json& item) {
    const Json* type = server::json::member(item, "type");
    return type && *type == "image";
}

bool source_kind_is(const Json& item, std::string_view kind) {
    const Json* attachment = server::json::member(item, "attachment");
    const Json* source = attachment ? server::json::member(*attachment, "source") : nullptr;
    const Json* k = source ? server::json::member(*source, "kind") : nullptr;
    return k && k->is_string() && k->get_ref<const std::string&>() == kind;
}

bool is_user(const Json& raw) {
    const Json* role = server::json::member(raw, "role");
    return role && *role == "user";
}

void restore_position(Transcript& t, const PreservedEntry& record) {
    auto i = t.position(record.id);
    if (!i) return;
    const StoredEntry& e = t.entries()[*i];
    // Pinned and pending entries keep the place that insert gave them.
    if (e.pinned_bottom || e.pending) return;
    std::size_t seen = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t.entries()[k].local) continue;
        ++seen;
        // With server_before 2 the scan stops at the third server entry, and the local entry moves
        // into its place if it stands later. It never moves down, and stays put when there are
        // only two server entries.
        if (seen > record.server_before) {
            if (k < *i) t.move_entry(*i, k);
            return;
        }
    }
}

void restore_entries(Transcript& t, std::vector<PreservedEntry> list, bool positioned) {
    for (auto& record : list) {
        if (Json* stored = t.raw_mut(record.id)) {
            // The stored parse was made from the JSON before this change, so it has to be made
            // anew.
            if (preserve_file_image_links(record.raw, *stored)) t.reparse(record.id);
            continue;
        }
        t.insert(std::move(record.raw), false);
        if (positioned && record.followed_by_server) restore_position(t, record);
    }
}

}  // namespace

std::vector<PreservedEntry> preserve(const Transcript& t) {
    std::vector<PreservedEntry> out;
    std::size_t server = 0;
    for (const auto& e : t.entries()) {
        if (e.local) {
            out.push_back(PreservedEntry{std::string(e.id()), e.raw().json(), server, false});
        } else {
            // All entries collected so far stand before this server entry. For local A, server,
            // local B, A ends with count 0 and the mark, B with count 1 and no mark.
            for (auto& r : out) r.followed_by_server = true;
            ++server;
        }
    }
    return out;
}

void restore(Transcript& t, std::vector<PreservedEntry> list) { restore_entries(t, std::move(list), false); }

void restore_positions(Transcript& t, std::vector<PreservedEntry> list) { restore_entries(t, std::move(list), true); }

bool preserve_file_image_links(const Json& local_raw, Json& server_raw) {
    if (!is_user(local_raw) || !is_user(server_raw)) return false;
    const Json* local_content = server::json::member(local_raw, "content");
    if (!local_content || !local_content->is_array()) return false;
    std::vector<const Json*> local_images;
    for (const Json& item : *local_content) {
        if (is_image_item(item)) local_images.push_back(&item);
    }
    auto content = server_raw.find("content");
    if (content == server_raw.end() || !content->is_array()) return false;
    std::vector<Json*> server_images;
    for (Json& item : *content) {
        if (is_image_item(item)) server_images.push_back(&item);
    }
    // Images are paired by order alone, so with unequal counts an attachment could land on the
    // wrong image.
    if (server_images.size() != local_images.size()) return false;
    bool changed = false;
    for (std::size_t i = 0; i < local_images.size(); ++i) {
        // A kind of "file" proves that the local item has an "attachment", so at() cannot throw.
        // The server item's other members stay.
        if (source_kind_is(*local_images[i], "file") && source_kind_is(*server_images[i], "inline")) {
            (*server_images[i])["attachment"] = local_images[i]->at("attachment");
            changed = true;
        }
    }
    return changed;
}

}  // namespace qarv::transcript::local::positions

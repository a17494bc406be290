#include "server/raw_json.hpp"

#include <utility>

#include "server/compact_entry.hpp"

namespace qarv::server::raw_json {

namespace {

// The text is write_compact's own output, so it parses; the protocol's reader
// builds the tree without copying members as objects grow. A tree nested past
// that reader's depth limit (patches can build one) is read by the library.
Json parse_compact(std::string_view text) {
    if (auto fast = compact_entry::parse_text(text)) return std::move(*fast);
    auto parsed = json::parse(text);
    if (parsed) return std::move(*parsed);
    return Json::parse(text);
}

// The "text" of the first content item of a tool call's result, or null.
const Json* first_output_text(const Json& state) {
    const Json* output = json::member(state, "output");
    const Json* content = output && output->is_object() ? json::member(*output, "content") : nullptr;
    if (!content || !content->is_array() || content->empty() || !(*content)[0].is_object()) return nullptr;
    return json::member((*content)[0], "text");
}

// The "outputText" of a tool call whose result's first content item is a
// text equal to it, when it is long enough to be worth leaving out; or null.
Json* repeated_output(Json& tree) {
    constexpr std::size_t kWorthIt = 256;
    auto state = tree.is_object() ? tree.find("state") : tree.end();
    if (state == tree.end() || !state->is_object()) return nullptr;
    auto text = state->find("outputText");
    if (text == state->end() || !text->is_string() || text->get_ref<const std::string&>().size() < kWorthIt)
        return nullptr;
    const Json* first = first_output_text(*state);
    if (!first || !first->is_string() || *first != *text) return nullptr;
    return &*text;
}

// Puts back what freeze() left out.
void restore_output(Json& tree) {
    auto state = tree.find("state");
    if (state == tree.end() || !state->is_object()) return;
    const Json* first = first_output_text(*state);
    auto text = state->find("outputText");
    if (first && text != state->end()) *text = *first;
}

}  // namespace

RawJson::RawJson(Json value) {
    if (value.is_binary()) {
        *this = RawJson(CompactText(std::move(static_cast<CompactText&>(value.get_binary()))));
    } else if (!value.is_null()) {
        ptr_ = decltype(ptr_)::owning(std::make_unique<Json>(std::move(value)));
    }
}

RawJson::RawJson(CompactText text) : ptr_(decltype(ptr_)::of_word(text.release())) {}

void RawJson::hold_text(std::string_view text, bool elided) {
    const std::uintptr_t word = CompactText(text).release();
    ptr_ = decltype(ptr_)::of_word(word | (elided ? kElided : 0));
}

const Json* RawJson::tree() const {
    static const Json kNull;
    if (is_compact()) return nullptr;
    return ptr_.owns() ? ptr_.get() : &kNull;
}

Json& RawJson::thaw() {
    if (is_compact()) {
        ptr_ = decltype(ptr_)::owning(std::make_unique<Json>(json()));
    } else if (ptr_.empty()) {
        ptr_ = decltype(ptr_)::owning(std::make_unique<Json>());
    }
    return *ptr_.owned();
}

void RawJson::freeze() {
    if (is_compact()) return;
    Json& t = thaw();
    Json* repeated = repeated_output(t);
    // Written into a reused buffer, then copied once at its exact size; the
    // repeated text is dropped from the tree before, and put back if it stays.
    Json kept;
    if (repeated) kept = std::exchange(*repeated, nullptr);
    thread_local std::string scratch;
    scratch.clear();
    json::write_compact(t, scratch);
    if (scratch.size() <= kMaxSize) {
        hold_text(scratch, repeated != nullptr);
    } else if (repeated) {
        *repeated = std::move(kept);
    }
    if (scratch.capacity() > 1 << 20) scratch = std::string();
}

void RawJson::freeze(std::string_view written) {
    if (is_compact()) return;
    if (repeated_output(thaw()) || written.size() > kMaxSize) return freeze();
    hold_text(written, false);
}

Json RawJson::json() const {
    if (const Json* t = tree()) return *t;
    Json out = parse_compact(compact_text());
    if (elided()) restore_output(out);
    return out;
}

Json RawJson::take() {
    Json out = is_compact() ? json() : std::move(thaw());
    ptr_ = {};
    return out;
}

void RawJson::write(std::string& out) const {
    if (const Json* t = tree()) {
        json::write_compact(*t, out);
    } else if (elided()) {
        json::write_compact(json(), out);
    } else {
        out += compact_text();
    }
}

Json RawJson::operator[](std::string_view key) const {
    if (const Json* t = tree()) {
        const Json* m = json::member(*t, key);
        return m ? *m : Json();
    }
    const Json whole = json();
    const Json* m = json::member(whole, key);
    return m ? *m : Json();
}

bool RawJson::operator==(const Json& other) const {
    if (const Json* t = tree()) return *t == other;
    return json() == other;
}

record::Result<RawJson> decode_record(record::Tag<RawJson>, const Json& value) { return RawJson(value); }

}  // namespace qarv::server::raw_json

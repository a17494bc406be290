/*
 * Decodes the record of one tool call and derives from it what the transcript shows: its kind,
 * header line, body lines and warnings. Status steers most of this: a failed call shows its error,
 * a muted one its reason, and a completed one its structured output or, without that, its plain
 * text. Connector web tools are passed to the connector conversion first, and their header is kept
 * in a mutex-guarded cell inside the record. Several accessors return references, pointers or
 * views into the record, so it must outlive them and stay unchanged while they are used.
 */
#include "server/effect.hpp"

#include "common/text.hpp"
#include "common/clean.hpp"

namespace qarv::server::effect {

namespace {

using effect_output::BodyLine;
using clean::clean_output;

// Has static lifetime, so accessors that return a reference can hand it out when a record has no
// warnings.
const std::vector<std::string> kNoWarnings;

const std::optional<std::string> kNoText;

// Whether `raw` keeps anything but white space once cleaned, as
// `trim(clean_output(raw))` would tell, but line by line and stopping at the
// first line that does: the transcript asks this of every frame's open calls,
// and tool output runs to megabytes.
bool has_visible_text(std::string_view raw) {
    // Each pass takes one line, the last one ending at the end of the text. Empty input is a
    // single empty line and gives false.
    for (;;) {
        const std::size_t nl = raw.find('\n');
        std::string_view line = raw.substr(0, nl);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Keeps what follows the last carriage return, as a terminal would show after overwriting:
        // "10%\r100%\r" loses its final return above and leaves "100%" here.
        if (auto cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
        if (!line.empty() && !text::trim(clean::clean_output(line)).empty()) return true;
        if (nl == std::string_view::npos) return false;
        raw.remove_prefix(nl + 1);
    }
}

// Any other status, including an unknown one, counts as unfinished.
bool is_final(std::string_view s) { return s == "completed" || s == "failed" || s == "skipped" || s == "cancelled"; }

// A failed call without an error record still yields the line that starts with "Error: ", so its
// body is not empty.
std::vector<BodyLine> error_lines(const EffectState& state) {
    const std::string message = state.error ? state.error->message : std::string();
    auto lines = effect_output::text_lines("Error: " + clean_output(message));
    return effect_output::plain_lines(std::move(lines));
}

const Json* output_of(const std::optional<EffectState>& state) {
    return state && state->output ? &*state->output : nullptr;
}

const Json* input_of(const std::optional<EffectSide>& detail) {
    return detail && detail->input ? &*detail->input : nullptr;
}

// Compares against the mapped kind, and returns a copy of the path, so the result does not depend
// on the record's lifetime.
std::optional<std::string> output_path(const EffectEntry& e, std::string_view kind) {
    if (e.kind() != kind) return std::nullopt;
    const Json* output = output_of(e.state);
    if (!output || !output->is_object()) return std::nullopt;
    const Json* path = json::member(*output, "filePath");
    if (!path || !path->is_string()) return std::nullopt;
    return path->get<std::string>();
}

}  // namespace

// Written by hand because a mutex can't be copied. Only the source is locked: no other thread can
// know the new cell yet.
HeaderCell::HeaderCell(const HeaderCell& other) {
    std::lock_guard lock(other.mutex_);
    filled_ = other.filled_;
    value_ = other.value_;
}

HeaderCell& HeaderCell::operator=(const HeaderCell& other) {
    // Without this test, self-assignment would lock the same mutex twice.
    if (this == &other) return *this;
    // Takes both locks with deadlock avoidance, so two threads assigning a to b and b to a can't
    // block each other.
    std::scoped_lock lock(mutex_, other.mutex_);
    filled_ = other.filled_;
    value_ = other.value_;
    return *this;
}

// --- Accessors -------------------------------------------------------------------

const std::optional<std::string>& EffectEntry::tool_name() const { return detail ? detail->tool_name : kNoText; }

const std::optional<std::string>& EffectEntry::sent_kind() const { return detail ? detail->kind : kNoText; }

// The tool name wins over the sent kind. An absent tool name compares unequal to both constants
// and falls through to the sent kind.
std::optional<std::string> EffectEntry::kind() const {
    if (!detail) return std::nullopt;
    if (detail->tool_name == connector_web::kWebSearchTool) return "web_search";
    if (detail->tool_name == connector_web::kOpenUrlTool) return "web_fetch";
    return detail->kind;
}

std::optional<std::string_view> EffectEntry::status() const {
    if (!state || !state->status) return std::nullopt;
    return std::string_view(*state->status);
}

bool EffectEntry::is_finished() const {
    auto s = status();
    return s && is_final(*s);
}

bool EffectEntry::is_muted() const {
    auto s = status();
    return s == "skipped" || s == "cancelled";
}

// One display is chosen whole; fields are not merged. A state display with an empty message hides
// the detail's message.
const EffectDisplay* EffectEntry::speaking_display() const {
    if (state && state->display) return &*state->display;
    if (detail && detail->display) return &*detail->display;
    return nullptr;
}

bool EffectEntry::success() const {
    const EffectDisplay* d = speaking_display();
    // An unset `success` compares unequal to false, so it counts as success, as does a call
    // without any display.
    return !(d && d->success == false);
}

bool EffectEntry::is_subagent() const {
    if (kind() == "subagent") return true;
    const auto& name = tool_name();
    return name && name->starts_with("subagent.");
}

bool EffectEntry::is_collapsible() const { return kind() != "user_question"; }

// Can be true while `body` returns no lines: a completed file edit with output has its content in
// `file_edit_output`, and a completed call may have nothing but warnings.
bool EffectEntry::has_body() const {
    auto s = status();
    if (!s) return false;
    if (*s == "failed" || is_muted()) return true;
    if (*s != "completed") return false;
    // `state` can be dereferenced here because `status` gave a value, which needs a state.
    if (state->output) return true;
    if (has_visible_text(state->output_text)) return true;
    return state->display && !state->display->warnings.empty();
}

std::vector<BodyLine> EffectEntry::body() const {
    auto s = status();
    if (!s) return {};
    if (*s == "failed") return error_lines(*state);
    if (is_muted()) return {BodyLine{"Skipped: " + state->reason.value_or(""), std::nullopt, {}}};
    if (*s != "completed") return {};
    if (const Json* output = output_of(state)) {
        // Comes before the kind-based formatting, so a tool named "subagent." plus something gets
        // this layout whatever kind was sent.
        if (is_subagent()) return effect_output::plain_lines(effect_output::python_json_lines(output));
        if (auto converted = connector_web::output(tool_name(), input_of(detail), *output)) {
            return effect_output::format_effect_output(kind(), &*converted);
        }
        // Uses the sent kind, not `kind`: connector output that could not be converted lacks the
        // web shape that the mapped kind would select.
        return effect_output::format_effect_output(sent_kind(), output);
    }
    const std::string cleaned = clean_output(state->output_text);
    return effect_output::plain_lines(effect_output::text_lines(text::trim(cleaned)));
}

HeaderTexts EffectEntry::summary() const {
    auto s = status();
    // Muted calls and completed calls marked unsuccessful skip the connector header, since it
    // would hide what their display says. The cell stays untouched for them.
    const bool plain = is_muted() || (s == "completed" && !success());
    if (!plain) {
        // The lambda runs while the cell's mutex is held, so nothing it calls may read the cell of
        // this same entry. An empty result is remembered too. Once filled, the cell does not
        // follow later changes to `detail` or `state`.
        const auto& cached = connector_header.get([&] {
            return connector_web::header(tool_name(), input_of(detail), output_of(state), s == "completed" && success(),
                                         is_finished());
        });
        if (cached) return *cached;
    }
    // Reads the detail's display even if the state has one of its own. Without a settled verb the
    // ordinary verb is used with the settled message.
    if (s == "failed" && detail && detail->display && detail->display->settled_message) {
        const EffectDisplay& d = *detail->display;
        return HeaderTexts{d.settled_verb.value_or(d.verb), *d.settled_message, d.suffix};
    }
    const EffectDisplay* d = speaking_display();
    if (!d) return {};
    if (is_muted()) return HeaderTexts{"", d->message, d->suffix};
    return HeaderTexts{d->verb, d->message, d->suffix};
}

// File searches show warnings even without structured output; file reads and edits need that
// output first. Other kinds give the shared empty list.
const std::vector<std::string>& EffectEntry::result_warnings() const {
    const auto k = kind();
    if (k == "file_search") {
        if (!state) return kNoWarnings;
    } else if (k == "file_read" || k == "file_edit") {
        if (!state || !state->output) return kNoWarnings;
    } else {
        return kNoWarnings;
    }
    return state->display ? state->display->warnings : kNoWarnings;
}

std::optional<std::string> EffectEntry::file_read_path() const { return output_path(*this, "file_read"); }

std::optional<std::string> EffectEntry::file_write_path() const { return output_path(*this, "file_write"); }

std::optional<effect_output::FileEditEffectOutput> EffectEntry::file_edit_output() const {
    if (kind() != "file_edit") return std::nullopt;
    const Json* output = output_of(state);
    if (!output) return std::nullopt;
    // Output that does not fit the record gives nothing here, so callers see a malformed edit as
    // no edit.
    auto decoded = record::decode<effect_output::FileEditEffectOutput>(*output);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

std::optional<std::vector<effect_output::TodoRow>> EffectEntry::todo_rows() const {
    if (kind() != "todo") return std::nullopt;
    const Json* output = output_of(state);
    if (!output) return std::nullopt;
    return effect_output::todo_rows(*output);
}

// --- Decoding --------------------------------------------------------------------

record::Result<EffectDisplay> decode_record(record::Tag<EffectDisplay>, const Json& value) {
    // Members are read in the order that the array form lists them, so moving a line here changes
    // how positional records decode.
    record::RecordReader r(value, "EffectDisplay");
    EffectDisplay d;
    d.verb = r.defaulted<std::string>("verb");
    d.message = r.defaulted<std::string>("message");
    d.settled_verb = r.optional<std::string>("settledVerb");
    d.settled_message = r.optional<std::string>("settledMessage");
    d.success = r.optional<bool>("success");
    d.suffix = r.defaulted<std::string>("suffix");
    d.warnings = r.defaulted<std::vector<std::string>>("warnings");
    d.status_text = r.defaulted<std::string>("statusText");
    return r.finish(std::move(d));
}

record::Result<EffectError> decode_record(record::Tag<EffectError>, const Json& value) {
    record::RecordReader r(value, "EffectError");
    EffectError e;
    e.message = r.defaulted<std::string>("message");
    return r.finish(std::move(e));
}

record::Result<EffectSide> decode_record(record::Tag<EffectSide>, const Json& value) {
    record::RecordReader r(value, "EffectSide");
    EffectSide s;
    s.display = r.optional<EffectDisplay>("display");
    s.kind = r.optional<std::string>("kind");
    s.tool_name = r.optional<std::string>("toolName");
    s.input = r.optional<Json>("input");
    return r.finish(std::move(s));
}

record::Result<EffectState> decode_record(record::Tag<EffectState>, const Json& value) {
    record::RecordReader r(value, "EffectState");
    EffectState s;
    s.status = r.optional<std::string>("status");
    s.display = r.optional<EffectDisplay>("display");
    s.output = r.optional<Json>("output");
    // The text is read only when there is no structured output: a tool's output
    // usually comes both ways, and is then held once.
    std::string output_text = r.defaulted<std::string>("outputText");
    // The text was read from the record either way and is dropped here when "output" is present.
    // That member must be read first for this test to work. `body` and `has_body` look at `output`
    // before the text, so they don't miss the dropped copy.
    if (!s.output) s.output_text = std::move(output_text);
    s.error = r.optional<EffectError>("error");
    s.reason = r.optional<std::string>("reason");
    return r.finish(std::move(s));
}

record::Result<EffectEntry> decode_record(record::Tag<EffectEntry>, const Json& value) {
    // The entry itself must be an object; unlike the nested records, it refuses the array form.
    record::RecordReader r(value, "EffectEntry", record::Positional::refused);
    EffectEntry entry;
    entry.generation_status = r.optional<std::string>("generationStatus");
    entry.detail = r.optional<EffectSide>("detail");
    entry.state = r.optional<EffectState>("state");
    return r.finish(std::move(entry));
}

}  // namespace qarv::server::effect

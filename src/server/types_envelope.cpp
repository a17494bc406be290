// The JSON-RPC envelope: writing requests and reading incoming lines.
#include <charconv>

#include "server/compact_text.hpp"
#include "server/compact_sax.hpp"
#include "server/types.hpp"

namespace qarv::server::types {

using compact_text::CompactText;

using record::DecodeError;

Request Request::call(std::uint64_t id, std::string method, Json params) {
    return Request{id, std::move(method), std::move(params)};
}

Request Request::notification(std::string method, Json params) {
    return Request{std::nullopt, std::move(method), std::move(params)};
}

void encode_request(const Request& request, std::string& out) {
    out += R"({"jsonrpc":"2.0")";
    if (request.id) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, *request.id);
        out += R"(,"id":)";
        out.append(buf, r.ptr);
    }
    out += R"(,"method":)";
    json::write_string(request.method, out);
    out += R"(,"params":)";
    json::write_compact(request.params, out);
    out.push_back('}');
}

std::string RpcError::code_text() const {
    if (code.is_string()) return code.get<std::string>();
    return json::to_compact(code);
}

bool RpcError::is_config_error() const {
    if (!code.is_string() || code.get_ref<const std::string&>() != "invalid_params") return false;
    if (!data || !data->is_object()) return false;
    const Json* kind = json::member(*data, "kind");
    return kind && kind->is_string() && kind->get_ref<const std::string&>() == "configuration";
}

RpcError RpcError::synthetic(std::string code, std::string message) {
    return RpcError{Json(std::move(code)), std::move(message), std::nullopt};
}

std::string RpcError::debug_text() const {
    std::string out = "RpcError { code: " + json::to_compact(code) + ", message: " + record::quoted(message) +
                      ", data: ";
    out += data ? "Some(" + json::to_compact(*data) + ")" : std::string("None");
    out += " }";
    return out;
}

namespace {

// Writes the parser events of one value straight as compact JSON text: the text
// write_compact makes of the tree the events would build. A key repeated in an
// object is written twice, where the tree keeps it once (its first position, its
// last value); repeated() then says the text must be rebuilt through a tree.
class CompactWriter {
public:
    // Starts a value whose container opens below `base_depth` containers of the
    // line; the text's buffer is kept from the value before.
    void begin(std::size_t base_depth) {
        base_depth_ = base_depth;
        out_.clear();
        levels_.clear();
        keys_.clear();
        done_ = repeated_ = after_key_ = false;
    }
    bool scalar(const Json& v) {
        separate();
        json::write_compact(v, out_);
        return ended();
    }
    bool string(const std::string& v) {
        separate();
        json::write_string(v, out_);
        return ended();
    }
    bool open(bool object) {
        if (base_depth_ + levels_.size() + 1 >= json::kMaxDepth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        separate();
        out_.push_back(object ? '{' : '[');
        levels_.push_back(Level{object, true, keys_.size()});
        return true;
    }
    bool key(const std::string& k) {
        separate();
        const std::size_t at = out_.size();
        json::write_string(k, out_);
        const std::string_view written(out_.data() + at, out_.size() - at);
        for (std::size_t i = levels_.back().keys_from; i < keys_.size() && !repeated_; ++i)
            repeated_ = std::string_view(out_.data() + keys_[i].first, keys_[i].second) == written;
        keys_.emplace_back(at, written.size());
        out_.push_back(':');
        after_key_ = true;
        return true;
    }
    bool close() {
        out_.push_back(levels_.back().object ? '}' : ']');
        keys_.resize(levels_.back().keys_from);
        levels_.pop_back();
        return ended();
    }

    bool done() const { return done_; }
    bool repeated() const { return repeated_; }
    const std::string& error() const { return error_; }
    const std::string& text() const { return out_; }

private:
    struct Level {
        bool object;
        bool first;
        std::size_t keys_from;
    };
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (levels_.empty()) return;
        if (!levels_.back().first) out_.push_back(',');
        levels_.back().first = false;
    }
    bool ended() {
        if (levels_.empty()) done_ = true;
        return true;
    }

    std::size_t base_depth_ = 0;
    std::string out_;
    std::vector<Level> levels_;
    std::vector<std::pair<std::size_t, std::size_t>> keys_;  // written keys of the open objects
    std::string error_;
    bool done_ = false;
    bool repeated_ = false;
    bool after_key_ = false;
};

// Parser events of one incoming line. The five known members are read straight into
// the record; params, result, and the error's code and data are built as values;
// every other member is passed over without being built or limited in depth.
class IncomingSax {
public:
    Incoming out;
    std::string error;

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
    bool string(std::string& v) {
        if (in_entry_) return forward_entry(entry_.string(v));
        if (builder_) {
            if (in_history_items()) ++history_index_;
            return forward(builder_->string(v));
        }
        return scalar(Json(std::move(v)));
    }
    bool binary(Json::binary_t&) { return fail("unexpected binary value"); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k);
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (error.empty()) error = top_done_ ? "trailing characters" : json::parse_error_text(e);
        return false;
    }

private:
    enum class Slot { none, id, method, params, result, error, skip, code, message, data };
    enum Seen : unsigned {
        kId = 1,
        kMethod = 2,
        kParams = 4,
        kResult = 8,
        kError = 16,
        kCode = 32,
        kMessage = 64,
        kData = 128,
    };

    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }
    bool fail(DecodeError e) { return fail(std::move(e.message)); }

    bool forward(bool ok) {
        if (!ok) return fail(builder_->error());
        if (builder_->done()) {
            if (slot_ == Slot::params) out.params_repeated_key = builder_->repeated_key();
            Json value = builder_->take();
            builder_.reset();
            if (slot_ == Slot::result) place_history_texts(value);
            place(std::move(value));
        }
        return true;
    }

    // An event for an entry of the history, written as compact text on its own;
    // once the entry is complete the text is kept and a null holds its place.
    bool forward_entry(bool ok) {
        if (!ok) return fail(entry_.error());
        if (!entry_.done()) return true;
        in_entry_ = false;
        const std::size_t index = history_index_++;
        if (!entry_.repeated() && entry_.text().size() <= CompactText::kMaxSize) {
            history_texts_.emplace_back(index, CompactText(entry_.text()));
        } else if (auto tree = json::parse(entry_.text())) {
            // Rebuilt as the tree keeps a repeated key; a text too long to hold
            // stays a tree.
            std::string text = json::to_compact(*tree);
            if (text.size() <= CompactText::kMaxSize) {
                history_texts_.emplace_back(index, CompactText(text));
            } else {
                history_trees_.emplace_back(index, std::move(*tree));
            }
        } else {
            return fail(tree.error());
        }
        return forward(builder_->null());
    }

    bool put_scalar(json::ValueBuilder& b, Json value) {
        switch (value.type()) {
            case Json::value_t::null: return forward(b.null());
            case Json::value_t::boolean: return forward(b.boolean(value.get<bool>()));
            case Json::value_t::number_integer: return forward(b.number_integer(value.get<std::int64_t>()));
            case Json::value_t::number_unsigned: return forward(b.number_unsigned(value.get<std::uint64_t>()));
            case Json::value_t::number_float: return forward(b.number_float(value.get<double>()));
            default: return forward(b.string(value.get_ref<std::string&>()));
        }
    }

    // Where a container opened inside the result lies on the way to its
    // /state/history entries; `d` is the depth before the container opens.
    void track_open(bool object, std::size_t d) {
        if (!in_result_) return;
        if (d == result_base_) {
            path_ = object ? Path::root : Path::none;
        } else if (d == result_base_ + 1 && path_ == Path::root && next_is_state_ && object) {
            path_ = Path::state;
        } else if (d == result_base_ + 2 && path_ == Path::state && next_is_history_ && !object) {
            path_ = Path::history;
            history_index_ = 0;
        }
    }
    // The same for a container that closed, leaving `depth_` open.
    void track_close() {
        if (!in_result_) return;
        if (path_ == Path::history && depth_ == result_base_ + 3) {
            ++history_index_;  // an element that is an array
        } else if (path_ == Path::history && depth_ == result_base_ + 2) {
            path_ = Path::state;
        } else if (path_ == Path::state && depth_ == result_base_ + 1) {
            path_ = Path::root;
        }
    }
    void track_key(const std::string& k) {
        if (!in_result_) return;
        // A repeated member keeps its last value, so texts of an earlier one go.
        if (path_ == Path::root && depth_ == result_base_ + 1) {
            next_is_state_ = k == "state";
            if (next_is_state_) clear_history();
        } else if (path_ == Path::state && depth_ == result_base_ + 2) {
            next_is_history_ = k == "history";
            if (next_is_history_) clear_history();
        }
    }
    bool in_history_items() const { return in_result_ && path_ == Path::history && depth_ == result_base_ + 3; }

    // Puts the kept texts into the nulls that hold their places. Their binary
    // values are made here, one after the other, and not each beside its text:
    // freed when the store takes the texts over, they leave one run of free
    // memory and not a small hole after every text, where the store's own
    // blocks would then be scattered.
    void place_history_texts(Json& result) {
        in_result_ = false;
        if (history_texts_.empty() && history_trees_.empty()) return;
        auto member = [](Json* object, const char* key) -> Json* {
            if (!object || !object->is_object()) return nullptr;
            auto it = object->find(key);
            return it == object->end() ? nullptr : &*it;
        };
        Json* history = member(member(&result, "state"), "history");
        if (history && history->is_array()) {
            auto& items = history->get_ref<Json::array_t&>();
            auto put = [&](std::size_t index, Json item) {
                if (index < items.size() && items[index].is_null()) items[index] = std::move(item);
            };
            for (auto& [index, text] : history_texts_) put(index, Json::binary(std::move(text)));
            for (auto& [index, tree] : history_trees_) put(index, std::move(tree));
        }
        clear_history();
    }
    void clear_history() {
        history_texts_.clear();
        history_trees_.clear();
    }

    void place(Json value) {
        switch (slot_) {
            case Slot::params:
                if (!value.is_null()) out.params = std::move(value);
                break;
            case Slot::result:
                if (!value.is_null()) out.result = std::move(value);
                break;
            case Slot::code:
                rpc_.code = std::move(value);
                break;
            case Slot::data:
                if (!value.is_null()) rpc_.data = std::move(value);
                break;
            default:
                break;
        }
        slot_ = Slot::none;
    }

    bool scalar(Json value);
    bool open(bool object);
    bool close();
    bool claim(unsigned flag, std::string_view name, Slot slot) {
        if (seen_ & flag) return fail(record::duplicate_field(name));
        seen_ |= flag;
        slot_ = slot;
        return true;
    }

    std::size_t depth_ = 0;       // containers open in the line
    std::size_t skip_depth_ = 0;  // containers open inside a skipped member
    bool top_done_ = false;
    bool in_error_ = false;
    unsigned seen_ = 0;
    Slot slot_ = Slot::none;
    std::optional<json::ValueBuilder> builder_;
    RpcError rpc_;

    // The entries of a reply's /state/history, each built alone (see compact_text.hpp).
    enum class Path { none, root, state, history };
    bool in_result_ = false;
    std::size_t result_base_ = 0;  // depth_ before the result opened
    Path path_ = Path::none;       // the innermost container of the way that is open
    bool next_is_state_ = false;
    bool next_is_history_ = false;
    std::size_t history_index_ = 0;
    bool in_entry_ = false;
    CompactWriter entry_;
    // The entries of the history by their places: their texts, and the trees of
    // those too long for one.
    std::vector<std::pair<std::size_t, CompactText>> history_texts_;
    std::vector<std::pair<std::size_t, Json>> history_trees_;
};

bool IncomingSax::scalar(Json value) {
    if (builder_) {
        if (in_entry_) return forward_entry(value.is_string() ? entry_.string(value.get_ref<const std::string&>())
                                                              : entry_.scalar(value));
        if (in_history_items()) ++history_index_;
        return put_scalar(*builder_, std::move(value));
    }
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) return fail(record::invalid_type(value, "struct Incoming"));
    const Slot slot = slot_;
    slot_ = Slot::none;
    switch (slot) {
        case Slot::id:
            if (value.is_null()) return true;
            if (value.is_number_unsigned()) {
                out.id = value.get<std::uint64_t>();
                return true;
            }
            if (value.is_number_integer()) return fail(record::invalid_value(record::describe(value), "u64"));
            return fail(record::invalid_type(value, "u64"));
        case Slot::method:
            if (value.is_null()) return true;
            if (!value.is_string()) return fail(record::invalid_type(value, "a string"));
            out.method = std::move(value.get_ref<std::string&>());
            return true;
        case Slot::message:
            if (!value.is_string()) return fail(record::invalid_type(value, "a string"));
            rpc_.message = std::move(value.get_ref<std::string&>());
            return true;
        case Slot::error:
            if (value.is_null()) return true;
            return fail(record::invalid_type(value, "struct RpcError"));
        case Slot::params:
        case Slot::result:
        case Slot::code:
        case Slot::data:
            slot_ = slot;
            place(std::move(value));
            return true;
        case Slot::none:
        case Slot::skip:
            return true;
    }
    return true;
}

bool IncomingSax::open(bool object) {
    if (builder_) {
        if (in_entry_) {
            ++depth_;
            return forward_entry(entry_.open(object));
        }
        if (object && in_history_items()) {
            in_entry_ = true;
            entry_.begin(depth_);
            ++depth_;
            return forward_entry(entry_.open(true));
        }
        track_open(object, depth_);
        ++depth_;
        return forward(object ? builder_->start_object() : builder_->start_array());
    }
    if (skip_depth_ > 0) {
        ++skip_depth_;
        ++depth_;
        return true;
    }
    const Json found = object ? Json::object() : Json::array();
    if (depth_ == 0) {
        if (!object) return fail(record::invalid_type(found, "struct Incoming"));
        depth_ = 1;
        return true;
    }
    switch (slot_) {
        case Slot::skip:
        case Slot::none:
            skip_depth_ = 1;
            ++depth_;
            slot_ = Slot::none;
            return true;
        case Slot::params:
        case Slot::result:
        case Slot::code:
        case Slot::data:
            builder_.emplace(depth_);
            if (slot_ == Slot::result) {
                in_result_ = true;
                result_base_ = depth_;
                track_open(object, depth_);
            }
            ++depth_;
            return forward(object ? builder_->start_object() : builder_->start_array());
        case Slot::error:
            if (!object) return fail(record::invalid_type(found, "struct RpcError"));
            in_error_ = true;
            slot_ = Slot::none;
            ++depth_;
            return true;
        case Slot::id:
            return fail(record::invalid_type(found, "u64"));
        case Slot::method:
        case Slot::message:
            return fail(record::invalid_type(found, "a string"));
    }
    return true;
}

bool IncomingSax::close() {
    --depth_;
    if (in_entry_) return forward_entry(entry_.close());
    if (builder_) {
        track_close();
        return forward(builder_->end_container());
    }
    if (skip_depth_ > 0) {
        --skip_depth_;
        return true;
    }
    if (in_error_ && depth_ == 1) {
        in_error_ = false;
        out.error = std::move(rpc_);
        return true;
    }
    if (depth_ == 0) top_done_ = true;
    return true;
}

bool IncomingSax::key(std::string& k) {
    if (in_entry_) return forward_entry(entry_.key(k));
    if (builder_) {
        track_key(k);
        return forward(builder_->key(k));
    }
    if (skip_depth_ > 0) return true;
    if (in_error_) {
        if (k == "code") return claim(kCode, k, Slot::code);
        if (k == "message") return claim(kMessage, k, Slot::message);
        if (k == "data") return claim(kData, k, Slot::data);
        slot_ = Slot::skip;
        return true;
    }
    if (k == "id") return claim(kId, k, Slot::id);
    if (k == "method") return claim(kMethod, k, Slot::method);
    if (k == "params") return claim(kParams, k, Slot::params);
    if (k == "result") return claim(kResult, k, Slot::result);
    if (k == "error") return claim(kError, k, Slot::error);
    slot_ = Slot::skip;
    return true;
}

}  // namespace

record::Result<Incoming> decode_incoming(std::string_view line) {
    if (line.starts_with("\xEF\xBB\xBF")) return tl::unexpected(DecodeError{"expected value at the start of the line"});
    std::optional<IncomingSax> sax(std::in_place);
    bool ok = false;
    try {
        // The fast reader takes the usual line, which has no blanks; any other is
        // read again from its start by the general parser.
        if (auto fast = compact_sax::parse(line, *sax)) {
            ok = *fast;
        } else {
            sax.emplace();
            ok = Json::sax_parse(line.begin(), line.end(), &*sax);
        }
    } catch (const std::exception& e) {
        return tl::unexpected(DecodeError{json::parse_error_text(e)});
    }
    if (!ok || !sax->error.empty()) {
        if (sax->error.empty()) sax->error = "undecodable line";
        return tl::unexpected(DecodeError{std::move(sax->error)});
    }
    return std::move(sax->out);
}

}  // namespace qarv::server::types

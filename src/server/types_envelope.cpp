// The JSON-RPC envelope: writing requests and reading incoming lines.
#include <charconv>

#include "server/types.hpp"

namespace qarv::server::types {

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
        if (builder_) return forward(builder_->string(v));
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
            place(std::move(value));
        }
        return true;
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
};

bool IncomingSax::scalar(Json value) {
    if (builder_) {
        json::ValueBuilder& b = *builder_;
        switch (value.type()) {
            case Json::value_t::null: return forward(b.null());
            case Json::value_t::boolean: return forward(b.boolean(value.get<bool>()));
            case Json::value_t::number_integer: return forward(b.number_integer(value.get<std::int64_t>()));
            case Json::value_t::number_unsigned: return forward(b.number_unsigned(value.get<std::uint64_t>()));
            case Json::value_t::number_float: return forward(b.number_float(value.get<double>()));
            default: return forward(b.string(value.get_ref<std::string&>()));
        }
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
    if (builder_) return forward(builder_->end_container());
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
    if (builder_) return forward(builder_->key(k));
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
    IncomingSax sax;
    bool ok = false;
    try {
        ok = Json::sax_parse(line.begin(), line.end(), &sax);
    } catch (const std::exception& e) {
        return tl::unexpected(DecodeError{json::parse_error_text(e)});
    }
    if (!ok || !sax.error.empty()) {
        if (sax.error.empty()) sax.error = "undecodable line";
        return tl::unexpected(DecodeError{std::move(sax.error)});
    }
    return std::move(sax.out);
}

}  // namespace qarv::server::types

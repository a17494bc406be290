#include "ui/highlight/scanner.hpp"

#include <mutex>

#include <oniguruma.h>

namespace qarv::ui::highlight {

namespace {

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
    });
}

tl::expected<OnigRegex, std::string> compile_one(std::string_view pattern) {
    init_once();
    OnigRegex reg = nullptr;
    OnigErrorInfo info{};
    const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    int rc = onig_new(&reg, p, p + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
                      ONIG_SYNTAX_DEFAULT, &info);
    if (rc != ONIG_NORMAL) {
        OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(text, rc, &info);
        return tl::unexpected(std::string(reinterpret_cast<char*>(text)) + " in pattern " + std::string(pattern));
    }
    return reg;
}

}  // namespace

tl::expected<void, std::string> Scanner::check(std::string_view pattern) {
    auto reg = compile_one(pattern);
    if (!reg) return tl::unexpected(reg.error());
    onig_free(*reg);
    return {};
}

tl::expected<std::unique_ptr<Scanner>, std::string> Scanner::compile(const std::vector<std::string>& patterns) {
    std::vector<OnigRegex> regs;
    regs.reserve(patterns.size());
    for (const std::string& p : patterns) {
        auto reg = compile_one(p);
        if (!reg) {
            for (OnigRegex r : regs) onig_free(r);
            return tl::unexpected(reg.error());
        }
        regs.push_back(*reg);
    }
    std::unique_ptr<Scanner> s(new Scanner());
    if (!regs.empty()) {
        int rc = onig_regset_new(&s->set_, static_cast<int>(regs.size()), regs.data());
        if (rc != ONIG_NORMAL) {
            for (OnigRegex r : regs) onig_free(r);
            s->set_ = nullptr;
            OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
            onig_error_code_to_str(text, rc);
            return tl::unexpected(std::string(reinterpret_cast<char*>(text)));
        }
        for (std::size_t i = 0; i < regs.size(); ++i) {
            OnigMatchParam* mp = onig_new_match_param();
            onig_initialize_match_param(mp);
            onig_set_retry_limit_in_search_of_match_param(mp, kRetryLimit);
            onig_set_retry_limit_in_match_of_match_param(mp, kRetryLimit);
            s->params_.push_back(mp);
        }
    }
    return s;
}

Scanner::~Scanner() {
    if (set_) onig_regset_free(set_);
    for (OnigMatchParam* mp : params_) onig_free_match_param(mp);
}

Scanner::Result Scanner::search(std::string_view subject, std::size_t start) {
    Result r;
    if (!set_ || start > subject.size()) return r;
    const auto* str = reinterpret_cast<const OnigUChar*>(subject.data());
    const auto* end = str + subject.size();
    int pos = 0;
    int index = onig_regset_search_with_param(set_, str, end, str + start, end, ONIG_REGSET_POSITION_LEAD,
                                              ONIG_OPTION_NONE, params_.data(), &pos);
    if (index == ONIG_MISMATCH) return r;
    if (index < 0) {
        r.status = Status::Failed;
        return r;
    }
    r.status = Status::Match;
    r.index = index;
    const OnigRegion* region = onig_regset_get_region(set_, index);
    r.captures = Captures{region->beg, region->end, region->num_regs};
    return r;
}

}  // namespace qarv::ui::highlight

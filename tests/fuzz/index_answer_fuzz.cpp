// Arbitrary text as the package index's answer: the reader that keeps only
// what the answer uses accepts and refuses the same texts as the general JSON
// reader and gives the same newest release, which is a version's canonical
// text; every file name's version prints a text that parses back to it.
#include <cstdint>

#include "server/json.hpp"
#include "support.hpp"
#include "update_notifier/gateway.hpp"
#include "update_notifier/pep440.hpp"

namespace {

using qarv::fuzz::require;
namespace gateway = qarv::update_notifier::gateway;
namespace pep440 = qarv::update_notifier::pep440;

void index_answer_fuzz_file_names(const qarv::server::json::Json& answer) {
    const auto files = answer.find("files");
    if (files == answer.end() || !files->is_array()) return;
    for (const auto& file : *files) {
        if (!file.is_object()) continue;
        const auto name = file.find("filename");
        if (name == file.end() || !name->is_string()) continue;
        const auto v = gateway::parse_filename_version(name->get_ref<const std::string&>());
        if (!v) continue;
        const auto again = pep440::parse_pep440_version(v->as_str());
        require(again && *again == *v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qarv::fuzz::text_of(data, size);
    const auto full = qarv::server::json::parse(text);
    const auto kept = gateway::read_index_answer(text);
    require(kept.has_value() == full.has_value());
    if (!kept) return 0;
    const auto newest = gateway::parse_response(*kept);
    require(newest == gateway::parse_response(*full));
    if (newest) {
        const auto v = pep440::parse_pep440_version(*newest);
        require(v && v->as_str() == *newest);
    }
    if (full->is_object()) index_answer_fuzz_file_names(*full);
    (void)gateway::parse_filename_version(text);
    return 0;
}

#include "terminal/external_url.hpp"

#include <string>

#include "observability/log.hpp"

namespace qarv::external_url {

void open(std::string_view url) {
    observability::log(observability::Level::Info, "qarv_rs::external_url", "url not opened",
                       {{"url", std::string(url)}});
}

}  // namespace qarv::external_url

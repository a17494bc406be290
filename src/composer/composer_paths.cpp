#include "composer/composer_paths.hpp"

namespace qarv::composer_paths {

void rewrite_image_paths(app::App&) {}

}  // namespace qarv::composer_paths

#include "kx/core/config/search.h"

namespace kx::config {

const json::RecordSchema<SearchCfg>& SearchCfg::json_schema() {
    static const json::RecordSchema<SearchCfg> schema("SearchCfg", {});
    return schema;
}

}  // namespace kx::config

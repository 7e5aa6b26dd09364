#include "kx/core/config/rules.h"

#include <utility>

namespace kx::config {
namespace {

std::vector<json::Field<RuleRow>> rule_row_fields() {
    using json::field;
    return {
        field("type", &RuleRow::type),
        field("value", &RuleRow::value),
        field("target", &RuleRow::target),
        field("enabled", &RuleRow::enabled),
    };
}

std::vector<json::Field<RulesCfg>> rules_fields() {
    using json::field;
    return {
        field("takeover_system_icons", &RulesCfg::takeover_system_icons),
        field("include_public_desktop", &RulesCfg::include_public_desktop),
        field("show_hidden", &RulesCfg::show_hidden),
        field("unmatched_box", &RulesCfg::unmatched_box),
        field("batch_threshold", &RulesCfg::batch_threshold),
        field("custom", &RulesCfg::custom),
    };
}

RuleRow ext_rule(std::string target, std::string extensions) {
    RuleRow row;
    row.type = "ext";
    row.value = std::move(extensions);
    row.target = std::move(target);
    row.enabled = true;
    return row;
}

}  // namespace

const json::RecordSchema<RuleRow>& RuleRow::json_schema() {
    static const json::RecordSchema<RuleRow> schema("RuleRow", rule_row_fields());
    return schema;
}

const json::RecordSchema<RulesCfg>& RulesCfg::json_schema() {
    static const json::RecordSchema<RulesCfg> schema("RulesCfg", rules_fields());
    return schema;
}

std::vector<RuleRow> default_ext_rules() {
    std::vector<RuleRow> rows;
    rows.reserve(4);
    rows.push_back(ext_rule("programs",
                            ".lnk,.exe,.com,.bat,.cmd,.msi,.msp,.pif,.url,.appref-ms,.scr,.ps1,.vbs,.vbe,.js,.wsf,"
                            ".hta,.jar,.reg"));
    rows.push_back(ext_rule("documents",
                            ".doc,.docx,.dot,.dotx,.dotm,.docm,.rtf,.txt,.md,.markdown,.wps,.wpt,.odt,.pages,.tex,"
                            ".xls,.xlsx,.xlsm,.xlsb,.xlt,.csv,.tsv,.et,.ett,.ods,.numbers,.ppt,.pptx,.pptm,.pps,"
                            ".ppsx,.pot,.dps,.dpt,.odp,.key,.pdf,.epub,.mobi,.azw3,.chm,.djvu,.xps,.json,.xml,"
                            ".yaml,.yml,.ini,.log,.xmind,.mmap,.vsd,.vsdx"));
    rows.push_back(ext_rule("images",
                            ".png,.jpg,.jpeg,.jpe,.jfif,.bmp,.dib,.gif,.webp,.tif,.tiff,.ico,.svg,.heic,.heif,"
                            ".avif,.psd,.psb,.ai,.eps,.raw,.cr2,.nef,.arw,.dds,.emf,.wmf,.apng"));
    rows.push_back(ext_rule("archives",
                            ".zip,.zipx,.rar,.7z,.tar,.gz,.tgz,.bz2,.tbz2,.xz,.txz,.zst,.lz,.lzma,.cab,.arj,.lzh,"
                            ".lha,.ace,.z,.iso,.img,.001,.r00,.r01,.sfx,.pak"));
    return rows;
}

}  // namespace kx::config

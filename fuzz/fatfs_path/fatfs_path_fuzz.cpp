// Paths reach the SD card layer from every file name the firmware is given
// (HTTP, shell, archives); the layer's own files in the card folder can be
// edited on the host. Both parsers must keep their promises on any input.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ff_host.h"
#include "ff_path.h"

namespace {

using namespace fatfs_host;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_name(const Name& name) {
    check(!name.empty() && name.size() <= FF_MAX_LFN);
    check(name.back() != u' ' && name.back() != u'.');
    for (char16_t c : name) {
        check(c >= u' ' && c != u'/' && c != u'\\');
        check(!(c < 0x80 && std::strchr("*:<>|\"?\x7F", static_cast<int>(c))));
    }
    // What the layer writes to the host folder reads back as the same name.
    Name back;
    check(name_from_host(name_to_utf8(name), &back) && back == name);
    check(name_fold(name).size() == name.size());
}

void parse_path(const std::string& text) {
    const char* p = text.c_str();
    int volume = path_drive(&p);
    if (volume < 0) return;
    check(volume < FF_VOLUMES && p >= text.c_str() && p <= text.c_str() + std::strlen(text.c_str()));
    bool root = false;
    path_start(&p, &root);
    if (root) return;
    for (;;) {
        Name name;
        bool last = false;
        const char* before = p;
        if (path_segment(&p, &name, &last) != FR_OK) return;
        check(p > before);
        check_name(name);
        if (last) {
            check(*p == '\0');
            return;
        }
    }
}

void parse_files(std::string_view text) {
    VolumeMeta meta;
    volume_meta_parse(text, &meta);
    VolumeMeta again;
    volume_meta_parse(volume_meta_format(meta), &again);
    check(again.fs_type == meta.fs_type && again.csize == meta.csize && again.vsn == meta.vsn &&
          again.label == meta.label);

    PartitionTable table;
    if (partition_table_parse(text, &table)) {
        PartitionTable read_back;
        check(partition_table_parse(partition_table_format(table), &read_back));
        check(read_back.card_sectors == table.card_sectors);
        for (int i = 0; i < 4; i++) {
            check(read_back.size[i] == table.size[i]);
            check(table.size[i] == 0 || read_back.start[i] == table.start[i]);
        }
    }

    for (const std::string& host : order_parse(text)) {
        Name name;
        check(name_from_host(host, &name));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    parse_path(text);
    parse_files(text);
    return 0;
}

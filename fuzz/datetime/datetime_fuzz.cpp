/* ISO 8601 timestamps from the command line and the HTTP API, and time-zone
 * rules: what reads must hold up. A read timestamp written back at UTC must
 * read to the same instant; a read rule must evaluate anywhere. */
#include <datetime.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    uint32_t timestamp;
    if(datetime_parse_timestamp(text.c_str(), &timestamp)) {
        DateTime datetime;
        datetime_timestamp_to_datetime(timestamp, &datetime);
        if(!datetime_validate_datetime(&datetime)) abort();
        char written[DATETIME_TIMESTAMP_TEXT_SIZE];
        if(!datetime_format_timestamp(written, sizeof(written), &datetime, utz_offset_t{0, 0})) abort();
        uint32_t again;
        if(!datetime_parse_timestamp(written, &again) || again != timestamp) abort();
    }

    UtzRule rule;
    if(utz_rule_parse(text.c_str(), &rule)) {
        const int64_t instants[] = {0, 951782400, 1743296400, 4102444800, -86400 * 365LL};
        for(int64_t instant : instants) {
            UtzLocalInfo info;
            utz_rule_evaluate(&rule, instant, &info);
            if(info.utoff_s != rule.std_utoff_s && info.utoff_s != rule.dst_utoff_s) abort();
            if(strlen(info.abbr) >= UTZ_ABBR_SIZE) abort();
        }
    }
    return 0;
}

#pragma once
/* Time zones: a compact table of zones, each a name and a POSIX TZ rule
 * (generated from tzdata by tools/zonegen), and the evaluator that finds the
 * offset and abbreviation in effect at an instant. A zone's rule describes it
 * from its latest rule change on; earlier instants get today's rule. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An offset from UTC: hours * 60 + minutes minutes (east positive). The
 * evaluator gives minutes 0..59, so -3:30 is held as hours -4, minutes 30. */
typedef struct {
    int8_t hours;
    int8_t minutes;
} utz_offset_t;

typedef struct {
    const char* name;
    const char* rule; /* POSIX TZ, e.g. "CET-1CEST,M3.5.0,M10.5.0/3" */
} UtzZone;

#define UTZ_ABBR_SIZE 16

/* The generated table, sorted by name. */
extern const UtzZone utz_zones[];
extern const size_t utz_zones_count;
extern const char utz_zones_source[];

/* Exact, case-sensitive; null when the table has no such zone. */
const UtzZone* utz_zone_find(const char* name);

/* The offset (and abbreviation, when `abbr` is given) in effect at
 * `utc_seconds`. False when the zone's rule cannot be read. */
bool utz_zone_get_offset(
    const UtzZone* zone,
    int64_t utc_seconds,
    utz_offset_t* offset,
    char* abbr,
    size_t abbr_size);

int32_t utz_offset_to_minutes(utz_offset_t offset);
utz_offset_t utz_offset_from_minutes(int32_t minutes);

/* ---- the rule evaluator ---- */

typedef enum {
    UtzRuleDateJulian1 = 0, /* Jn: day 1..365, February 29 never counted */
    UtzRuleDateJulian0 = 1, /* n: day 0..365, February 29 counted */
    UtzRuleDateMonth = 2,   /* Mm.w.d: weekday d of week w (5: last) of month m */
} UtzRuleDateKind;

typedef struct {
    uint8_t kind; /* UtzRuleDateKind */
    uint8_t month;
    uint8_t week;
    uint8_t weekday;
    uint16_t day;
    int32_t time_s; /* local time of the change, -167 h to 167 h */
} UtzRuleDate;

typedef struct {
    char std_abbr[UTZ_ABBR_SIZE];
    int32_t std_utoff_s; /* seconds east of UTC */
    bool has_dst;
    char dst_abbr[UTZ_ABBR_SIZE];
    int32_t dst_utoff_s;
    UtzRuleDate dst_start; /* in standard time */
    UtzRuleDate dst_end;   /* in summer time */
} UtzRule;

typedef struct {
    int32_t utoff_s;
    bool is_dst;
    const char* abbr; /* points into the rule */
} UtzLocalInfo;

/* Reads a POSIX TZ rule (with the extensions of RFC 8536: hours of change
 * times from -167 to 167). Summer time without dates follows the US rule. */
bool utz_rule_parse(const char* text, UtzRule* rule);
void utz_rule_evaluate(const UtzRule* rule, int64_t utc_seconds, UtzLocalInfo* info);

#ifdef __cplusplus
}
#endif

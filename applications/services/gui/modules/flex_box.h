#pragma once
/* FlexBox: a plain flex container. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexBox FlexBox;

typedef enum {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
} FlexBoxFlow;

/* The toolkit's flex placements, in its order. */
typedef enum {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
} FlexBoxAlign;

FlexBox* flex_box_alloc(Widget* parent);
void flex_box_free(FlexBox* box);
Widget* flex_box_get_base(FlexBox* box);
void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow);
void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross);
/* The gap between children, along and across the flow. */
void flex_box_set_spacing(FlexBox* box, int32_t spacing);

#ifdef __cplusplus
}
#endif

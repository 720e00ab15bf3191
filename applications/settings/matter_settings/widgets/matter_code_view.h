#pragma once
/* MatterCodeView: the pairing codes on a white card: the logo and the word
 * "matter", the manual code under its title, and the QR code at the right.
 * Call with the GUI lock held, as every call below. */
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MatterCodeView MatterCodeView;

MatterCodeView* matter_code_view_alloc(Widget* parent);
void matter_code_view_free(MatterCodeView* view);
Widget* matter_code_view_get_base(MatterCodeView* view);
void matter_code_view_set_logo_path(MatterCodeView* view, const char* path);
/* The QR code (50 pixels) encodes the payload text. */
void matter_code_view_set_codes(MatterCodeView* view, const char* qr_payload, const char* manual_code);

#ifdef __cplusplus
}
#endif

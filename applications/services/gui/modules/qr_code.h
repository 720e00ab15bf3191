#pragma once
/* QRCode: a card holding a QR code. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QRCode QRCode;
typedef struct _lv_obj_class_t lv_obj_class_t;

/* The card (the QRCode itself), for the display themes. */
extern const lv_obj_class_t qr_code_card_class;

QRCode* qr_code_alloc(Widget* parent);
void qr_code_free(QRCode* qr_code);
Widget* qr_code_get_base(QRCode* qr_code);
/* Side of the code in pixels. */
void qr_code_set_size(QRCode* qr_code, int32_t size);
/* A null text, or one that cannot be encoded at this size, stops the system. */
void qr_code_set_data(QRCode* qr_code, const char* text);

#ifdef __cplusplus
}
#endif

#pragma once
/* The wire format of intercom channel 8: fixed 520-byte frames, packed,
 * little-endian. Pure code, shared by the matter service and by anything
 * that speaks to it. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MATTER_FRAME_SIZE 520U
#define MATTER_FRAME_BODY_SIZE 516U
#define MATTER_CD_CONTENTS_SIZE 512U
#define MATTER_QR_CODE_SIZE 256U
#define MATTER_MANUAL_CODE_SIZE 27U

typedef enum {
    MatterIntercomFrameTypeCdCertificate = 0,
    MatterIntercomFrameTypeBackendReady = 1,
    MatterIntercomFrameTypeSwitchState = 2,
    MatterIntercomFrameTypeSwitchStartupMode = 3,
    MatterIntercomFrameTypeReset = 4,
    MatterIntercomFrameTypeCommission = 5,
    MatterIntercomFrameTypePairingCodes = 6,
    MatterIntercomFrameTypeCommissionStatus = 7,
    MatterIntercomFrameTypeFabricCountUpdate = 8,
} MatterIntercomFrameType;

#define MATTER_FRAME_TYPE_MAX MatterIntercomFrameTypeFabricCountUpdate

/* One frame on channel 8: always 520 bytes, little-endian; body bytes past
 * the fields are zero. */
typedef struct __attribute__((packed)) {
    uint8_t type; /* MatterIntercomFrameType */
    uint8_t padding[3];
    union __attribute__((packed)) {
        uint8_t body[MATTER_FRAME_BODY_SIZE];
        struct __attribute__((packed)) {
            uint32_t contents_length;
            uint8_t contents[MATTER_CD_CONTENTS_SIZE];
        } cd_certificate;
        struct __attribute__((packed)) {
            uint8_t value; /* bool */
        } switch_state;
        struct __attribute__((packed)) {
            uint8_t mode; /* MatterSwitchStartupMode */
        } switch_startup_mode;
        struct __attribute__((packed)) {
            char qr_code[MATTER_QR_CODE_SIZE];
            char manual_code[MATTER_MANUAL_CODE_SIZE];
        } pairing_codes;
        struct __attribute__((packed)) {
            uint8_t status; /* MatterCommissioningStatus */
        } commission_status;
        struct __attribute__((packed)) {
            uint8_t fabric_count;
        } fabric_count_update;
    };
} MatterIntercomFrame;

#ifdef __cplusplus
}
#endif

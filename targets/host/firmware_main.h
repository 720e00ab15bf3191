#pragma once
/* The firmware's reset entry: what `main` does on the device. */
#ifdef __cplusplus
extern "C" {
#endif

/* Never returns. */
void firmware_main(void);
int32_t init_task(void* context);

#ifdef __cplusplus
}
#endif

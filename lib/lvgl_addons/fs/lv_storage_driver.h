#pragma once
/* The toolkit's file-system driver over the storage service: drive letter 'C',
 * the toolkit's default drive, so storage paths such as "/ext/..." work as
 * image sources unchanged. */
#ifdef __cplusplus
extern "C" {
#endif

/* Registers the driver (once); opens the storage record for good. */
void lv_storage_driver_init(void);
/* Closes the storage record again (tests that stop the storage service). The
 * driver stays registered until lv_deinit(). */
void lv_storage_driver_deinit(void);

#ifdef __cplusplus
}
#endif

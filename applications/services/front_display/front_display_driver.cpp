#include "front_display_driver.h"

#include <core/check.h>
#include <core/kernel.h>
#include <kivo_hal_front_panel.h>

#include <string.h>

namespace {

constexpr uint32_t link_dma_channel = 0;

/* Line interrupt: the prepared load starts, the first ones after VSYNC. */
void front_display_driver_line_callback(void* context) {
    auto* driver = static_cast<FrontDisplayDriver*>(context);
    if(driver->vsync_count < FRONT_DISPLAY_DRIVER_VSYNC_LOADS) {
        kivo_hal_front_link_write_byte(LED_DRIVER_VSYNC_BYTE);
        driver->vsync_count = driver->vsync_count + 1;
    }
    kivo_hal_front_link_start();
}

/* The thread reads what the interrupt wrote once it sees the load ended:
 * the end is published with release, read with acquire. */
bool front_display_driver_in_flight(const FrontDisplayDriver* driver) {
    return __atomic_load_n(&driver->load_in_flight, __ATOMIC_ACQUIRE);
}

/* Transfer complete (interrupt). */
void front_display_driver_done_callback(void* context) {
    auto* driver = static_cast<FrontDisplayDriver*>(context);
    uint32_t count = driver->refresh_count;
    if(count < FRONT_DISPLAY_DRIVER_STARTUP_LOADS) __atomic_store_n(&driver->refresh_count, count + 1, __ATOMIC_RELAXED);
    if(count == FRONT_DISPLAY_DRIVER_STARTUP_LOADS - 1U) kivo_hal_front_scan_set_table(front_display_rows_on);
    // The buffer is free again: the done callback may load the next frame.
    __atomic_store_n(&driver->load_in_flight, false, __ATOMIC_RELEASE);
    if(count >= FRONT_DISPLAY_DRIVER_STARTUP_LOADS && driver->load_done_callback) {
        driver->load_done_callback(driver->callback_context);
    }
}

void front_display_driver_start_load(FrontDisplayDriver* driver) {
    __atomic_store_n(&driver->load_in_flight, true, __ATOMIC_RELAXED);
    kivo_hal_front_link_prepare(
        driver->spi_buf, LED_DRIVER_SPI_BUF_SIZE, front_display_driver_done_callback, driver);
    kivo_hal_front_scan_request_sync(front_display_driver_line_callback, driver);
}

} // namespace

extern "C" {

const uint8_t front_display_rows_off[24] = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
};

const uint8_t front_display_rows_on[24] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

// Builds the write in the first bytes of spi_buf, so it must not be called while a load is in
// flight.
void front_display_driver_write_reg(FrontDisplayDriver* driver, LedDriverCmd cmd, const uint16_t data[3]) {
    kivo_check(driver && data);
    led_driver_encode_reg(driver->spi_buf, cmd, data);
    kivo_hal_front_link_send(driver->spi_buf, LED_DRIVER_REG_WRITE_SIZE);
}

void front_display_driver_start(
    FrontDisplayDriver* driver,
    uint32_t brightness,
    FrontDisplayLoadDoneCallback done,
    void* context) {
    kivo_check(driver);
    kivo_hal_front_scan_init(front_display_rows_off);
    memset(driver, 0, sizeof(*driver));
    driver->dma_channel = link_dma_channel;
    led_driver_tables_init(&driver->tables, brightness);
    kivo_hal_front_link_init();
    for(size_t i = 0; i < led_driver_startup_writes_count; i++) {
        front_display_driver_write_reg(driver, led_driver_startup_writes[i].cmd, led_driver_startup_writes[i].data);
    }
    driver->load_done_callback = done;
    driver->callback_context = context;
    kivo_hal_front_scan_start();
    static const uint8_t black[LED_DRIVER_FRAME_SIZE] = {};
    do {
        kivo_delay_ms(FRONT_DISPLAY_DRIVER_STARTUP_WAIT_MS);
        // A load ends well within the wait; a slow one is waited for rather than cut.
        while(front_display_driver_in_flight(driver)) kivo_delay_ms(1);
        front_display_driver_load(driver, black);
    } while(__atomic_load_n(&driver->refresh_count, __ATOMIC_ACQUIRE) < FRONT_DISPLAY_DRIVER_STARTUP_LOADS - 1U);
    kivo_delay_ms(FRONT_DISPLAY_DRIVER_STARTUP_WAIT_MS);
    // The last black load switches the rows on when it completes: the first frame waits for it.
    while(front_display_driver_in_flight(driver)) kivo_delay_ms(1);
}

void front_display_driver_stop(FrontDisplayDriver* driver) {
    kivo_check(driver);
    kivo_hal_front_scan_deinit();
    kivo_hal_front_link_deinit();
    __atomic_store_n(&driver->load_in_flight, false, __ATOMIC_RELEASE);
}

// Changes the tables alone; the panel keeps its old level until a frame is encoded and loaded
// again.
void front_display_driver_set_brightness(FrontDisplayDriver* driver, uint32_t brightness) {
    kivo_check(driver);
    led_driver_tables_set_brightness(&driver->tables, brightness);
}

void front_display_driver_load(FrontDisplayDriver* driver, const uint8_t* frame) {
    kivo_check(driver && frame && !front_display_driver_in_flight(driver));
    led_driver_encode_buffer(&driver->tables, frame, driver->spi_buf);
    front_display_driver_start_load(driver);
}

} // extern "C"

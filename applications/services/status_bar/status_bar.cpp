/*
 * Keeps a column of status icons on the back display in step with the Wi-Fi, power and audio
 * services. Callbacks from those services draw nothing: a Wi-Fi change is queued with its value,
 * while power, USB and volume changes only raise bits on the event loop. The loop's thread then
 * drains the queue or reads the fresh values through the sources table, and updates the indicators
 * under the GUI lock. Values are fetched before that lock is taken. Building the bar reads the
 * starting values, subscribes and creates the record last; freeing it starts with the record and
 * the subscriptions.
 */
#include "status_bar_i.h"

#include <lvgl.h>

#define TAG "StatusBar"

namespace {

constexpr int32_t status_bar_width = GUI_BACK_STATUS_STRIP_WIDTH;

/* Wi-Fi state cell (the Wi-Fi thread, or ours on subscribing). */
void status_bar_wifi_callback(const void* value, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    StatusBarEvent event = {};
    event.type = StatusBarEventTypeWifi;
    // The cell's byte is copied into the event, so the queue holds no pointer to the service's
    // data.
    event.wifi.state = *static_cast<const uint8_t*>(value);
    // Waits while the queue is full. During the subscribe call the loop is not running yet to
    // drain it, but the new queue has 16 free places for that first event.
    kivo_check(kivo_message_queue_put(status_bar->event_queue, &event, KivoWaitForever) == KivoStatusOk);
}

/* Power thread: only raises a bit. */
void status_bar_power_callback(const void* message, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    // The event's payload is not used: the loop asks for the value when it handles the bit, so
    // several quick changes can end in one redraw with the latest value.
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventChargingStateUpdate:
        kivo_event_loop_set_custom_event(status_bar->event_loop, StatusBarUpdateEventPowerChargingState);
        break;
    case PowerEventChargeAmountUpdate:
        kivo_event_loop_set_custom_event(status_bar->event_loop, StatusBarUpdateEventPowerChargeAmount);
        break;
    case PowerEventUsbConnectionStateUpdate:
        kivo_event_loop_set_custom_event(status_bar->event_loop, StatusBarUpdateEventUsbConnectionState);
        break;
    default:
        break;
    }
}

/* Audio thread: only raises a bit. */
void status_bar_audio_callback(const void* message, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
        kivo_event_loop_set_custom_event(status_bar->event_loop, StatusBarUpdateEventAudioVolume);
    }
}

void status_bar_queue_callback(void* object, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    StatusBarEvent event;
    // Takes events without waiting until the queue is empty, so one wake-up handles all that
    // gathered, in order, and the newest state is the one left on screen.
    while(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &event, 0) == KivoStatusOk) {
        if(event.type != StatusBarEventTypeWifi) continue;
        WifiStatusIndicatorState state = status_bar_wifi_indicator_state(event.wifi.state);
        gui_lock(status_bar->gui);
        wifi_status_indicator_set_state(status_bar->wifi_status_indicator, state);
        gui_unlock(status_bar->gui);
    }
}

void status_bar_custom_event_callback(uint32_t events, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    // The services answer before the GUI lock is taken: they may wait on others.
    PowerInfo info = {};
    float volume = 0;
    bool usb_connected = false;
    const StatusBarSources* sources = status_bar->config.sources;
    void* sources_context = status_bar->config.sources_context;
    // AnyPower is 3, the mask of both power bits, so one query serves either or both. With events
    // 9 (charging state and USB) the power info and the USB state are read and the volume is not.
    if(events & StatusBarUpdateEventAnyPower) sources->get_power_info(&info, sources_context);
    if(events & StatusBarUpdateEventAudioVolume) volume = sources->get_volume(sources_context);
    if(events & StatusBarUpdateEventUsbConnectionState) usb_connected = sources->is_usb_connected(sources_context);

    gui_lock(status_bar->gui);
    if(events & StatusBarUpdateEventPowerChargingState) {
        battery_status_indicator_set_charging_state(status_bar->battery_status_indicator, info.is_charging);
    }
    if(events & StatusBarUpdateEventPowerChargeAmount) {
        // A battery reported as full shows 100 even if the measured charge is lower, for example
        // 98.
        battery_status_indicator_set_charge_amount(
            status_bar->battery_status_indicator, info.is_full_charged ? 100 : info.charge);
    }
    if(events & StatusBarUpdateEventUsbConnectionState) {
        usb_status_indicator_set_connection_state(status_bar->usb_status_indicator, usb_connected);
    }
    if(events & StatusBarUpdateEventAudioVolume) {
        audio_status_indicator_set_volume(status_bar->audio_status_indicator, volume);
    }
    gui_unlock(status_bar->gui);
}

// The context behind status_bar_service_sources, which lets the source functions reach the
// services without globals.
struct StatusBarServices {
    Power* power;
    Audio* audio;
};

StatusBarServices* services_of(void* context) {
    return static_cast<StatusBarServices*>(context);
}

// The entries are positional and follow the field order of StatusBarSources: power info, USB,
// volume. Captureless lambdas convert to the plain function pointers it needs.
const StatusBarSources status_bar_service_sources = {
    [](PowerInfo* info, void* context) { power_get_info(services_of(context)->power, info); },
    [](void* context) { return power_is_usb_connected(services_of(context)->power); },
    [](void* context) { return audio_get_volume(services_of(context)->audio); },
};

} // namespace

extern "C" {

void status_bar_handle_updates(StatusBar* status_bar, uint32_t events) {
    status_bar_custom_event_callback(events, status_bar);
}

bool status_bar_ble_status_available(void) {
    return true; // the BLE service is part of the build: its indicator is always shown
}

// Any byte gives a valid indicator state, so a value this code does not know cannot trip the range
// check in wifi_status_indicator_set_state.
WifiStatusIndicatorState status_bar_wifi_indicator_state(uint8_t wifi_state) {
    switch(wifi_state) {
    case WifiStateUnknown:
        return WifiStatusIndicatorStateUnknown;
    case WifiStateDisconnected:
        return WifiStatusIndicatorStateDisconnected;
    case WifiStateConnected:
        return WifiStatusIndicatorStateConnected;
    default:
        // Connecting, disconnecting, reconnecting, and anything newer.
        return WifiStatusIndicatorStateConnecting;
    }
}

StatusBar* status_bar_alloc_ex(const StatusBarConfig* config) {
    kivo_check(config && config->gui && config->sources && config->power_events && config->audio_events);
    auto* status_bar = static_cast<StatusBar*>(kivo_malloc(sizeof(StatusBar)));
    // The structure is copied, but the sources table and its context stay the caller's and must
    // live as long as the bar.
    status_bar->config = *config;
    status_bar->event_loop = kivo_event_loop_alloc();
    // The loop and the queue must exist before any subscription, because the callbacks use them
    // straight away.
    status_bar->event_queue = kivo_message_queue_alloc(STATUS_BAR_QUEUE_SIZE, sizeof(StatusBarEvent));
    status_bar->gui = config->gui;
    PowerInfo info = {};
    config->sources->get_power_info(&info, config->sources_context);
    bool usb_connected = config->sources->is_usb_connected(config->sources_context);
    float volume = config->sources->get_volume(config->sources_context);
    // The cell calls at once with its current value: the first Wi-Fi event waits in the queue.
    status_bar->wifi_subscription = kivo_state_subscribe(config->wifi_state, status_bar_wifi_callback, status_bar);

    // One lock spans the whole construction, so the GUI cannot draw a half-built column.
    gui_lock(status_bar->gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(status_bar->gui, GuiLayerIdSystem), GuiDisplayIdBack);
    status_bar->column = flex_layout_alloc(root, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(status_bar->column);
    widget_set_align(column, AlignRightMid);
    widget_set_width(column, status_bar_width);
    widget_set_height(column, LV_PCT(100));
    widget_set_padding(column, 0, 0, 2, 1);
    flex_layout_set_spacing(status_bar->column, 3);
    status_bar->ble_status_indicator = ble_status_indicator_alloc(column);
    // The indicator is created either way and only hidden when Bluetooth is unavailable, so its
    // pointer is always valid.
    widget_set_visible(ble_status_indicator_get_base(status_bar->ble_status_indicator), status_bar_ble_status_available());
    // Starts hidden; the event already waiting in the queue sets its real state once the loop
    // runs.
    status_bar->wifi_status_indicator = wifi_status_indicator_alloc(column);
    status_bar->audio_status_indicator = audio_status_indicator_alloc(column);
    audio_status_indicator_set_volume(status_bar->audio_status_indicator, volume);
    status_bar->usb_status_indicator = usb_status_indicator_alloc(column);
    usb_status_indicator_set_connection_state(status_bar->usb_status_indicator, usb_connected);
    status_bar->battery_status_indicator = battery_status_indicator_alloc(column);
    Widget* battery = battery_status_indicator_get_base(status_bar->battery_status_indicator);
    // Taken out of the column's flow and pinned to the bottom, so the battery stays put while the
    // icons above appear and disappear.
    widget_set_ignore_layout(battery, true);
    widget_set_align(battery, AlignBottomMid);
    battery_status_indicator_set_error_state(status_bar->battery_status_indicator, false);
    battery_status_indicator_set_charging_state(status_bar->battery_status_indicator, info.is_charging);
    battery_status_indicator_set_charge_amount(status_bar->battery_status_indicator, info.charge);
    gui_unlock(status_bar->gui);

    kivo_event_loop_subscribe_message_queue(
        status_bar->event_loop, status_bar->event_queue, KivoEventLoopEventIn, status_bar_queue_callback, status_bar);
    // Installed before the power and audio subscriptions, whose callbacks raise the bits it
    // handles.
    kivo_event_loop_set_custom_event_callback(status_bar->event_loop, status_bar_custom_event_callback, status_bar);
    status_bar->power_subscription = kivo_pubsub_subscribe(config->power_events, status_bar_power_callback, status_bar);
    status_bar->audio_subscription = kivo_pubsub_subscribe(config->audio_events, status_bar_audio_callback, status_bar);
    // Published last, so whoever opens the record finds a finished bar.
    kivo_record_create(RECORD_STATUS_BAR, status_bar);
    return status_bar;
}

void status_bar_free(StatusBar* status_bar) {
    kivo_check(status_bar);
    // The check stops here if the record cannot be destroyed, before anything is torn down.
    kivo_check(kivo_record_destroy(RECORD_STATUS_BAR));
    // The subscriptions end before the queue and the loop are freed, as their callbacks write to
    // both.
    kivo_pubsub_unsubscribe(status_bar->config.audio_events, status_bar->audio_subscription);
    kivo_pubsub_unsubscribe(status_bar->config.power_events, status_bar->power_subscription);
    kivo_state_unsubscribe(status_bar->wifi_subscription);
    // The queue is detached from the loop before either is freed.
    kivo_event_loop_unsubscribe(status_bar->event_loop, status_bar->event_queue);
    gui_lock(status_bar->gui);
    // The indicators were created under the column and go with it, so none is freed separately.
    flex_layout_free(status_bar->column);
    gui_unlock(status_bar->gui);
    kivo_event_loop_free(status_bar->event_loop);
    kivo_message_queue_free(status_bar->event_queue);
    kivo_free(status_bar);
}

int32_t status_bar_srv(void* context) {
    KIVO_UNUSED(context);
    // Static because the bar keeps its address as the sources' context for as long as it runs.
    static StatusBarServices services;
    services.power = static_cast<Power*>(kivo_record_open(RECORD_POWER));
    services.audio = static_cast<Audio*>(kivo_record_open(RECORD_AUDIO));
    auto* wifi = static_cast<Wifi*>(kivo_record_open(RECORD_WIFI));
    StatusBarConfig config = {};
    config.gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    config.power_events = power_get_pubsub(services.power);
    config.audio_events = audio_get_pubsub(services.audio);
    config.wifi_state = wifi_get_state(wifi);
    config.sources = &status_bar_service_sources;
    config.sources_context = &services;
    StatusBar* status_bar = status_bar_alloc_ex(&config);
    // If the loop ever returns it is entered again, so the thread does not end and the records
    // opened above stay open.
    for(;;) kivo_event_loop_run(status_bar->event_loop);
}

} // extern "C"

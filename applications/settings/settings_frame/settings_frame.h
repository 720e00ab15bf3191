#pragma once
/* The frame every settings application runs in: an event loop over an
 * input queue (short Back from the GUI thread) and a queue of custom events,
 * a scene manager, the front scene window, and on the back a column with a
 * navigation bar above the scene window. Back in the first scene hands
 * control to the settings menu, which reopens on the application's row. */
#include <atomic>

#include <desktop.h>
#include <flex_layout.h>
#include <gui.h>
#include <kivo.h>
#include <nav_bar.h>
#include <scene_manager.h>

#include "settings_services.h"

/* Custom event 0: the loader is about to stop the application (nothing acts on it). */
#define SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT 0U
#define SETTINGS_FRAME_QUEUE_SIZE 8U
#define SETTINGS_FRAME_QUEUE_SIZE_SMALL 4U
#define SETTINGS_FRAME_NAV_HEIGHT 16
#define SETTINGS_FRAME_NAV_PADDING 2
#define SETTINGS_FRAME_NAV_ICON "/ext/apps_assets/settings/images/settings_back_7x7.bin"
#define SETTINGS_FRAME_MENU_APPID "settings_menu"

typedef struct SettingsFrame SettingsFrame;

typedef struct {
    const char* appid;
    const char* header_text; /* none: no header text */
    const char* location;    /* pushed onto the navigation bar */
    uint32_t queue_size;
    const SceneArray* scenes;
    uint32_t scene_count;
    /* Records beyond "desktop", "gui", "front_display" and "back_display". */
    bool open_audio;
    bool open_status_lights;
    /* Application thread, before the scene manager; true when it handled the event. */
    bool (*route_event)(SettingsFrame* frame, uint32_t event, void* context);
} SettingsFrameConfig;

struct SettingsFrame {
    KivoEventLoop* event_loop;
    KivoMessageQueue* input_queue; /* InputEvent: short Back */
    KivoMessageQueue* event_queue; /* uint32_t custom events */
    SceneManager* scene_manager;
    Desktop* desktop;
    Gui* gui;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    Audio* audio;                 /* when asked for */
    StatusLights* status_lights;  /* when asked for */
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;

    const SettingsFrameConfig* config;
    void* context; /* the application's state, handed to the scenes */
    /* Posts from the GUI thread or a service that found a queue full: dropped, never waited for. */
    std::atomic<uint32_t> dropped;
};

/* Builds the frame; the scenes get context. Call settings_frame_run next. */
SettingsFrame* settings_frame_alloc(const SettingsFrameConfig* config, void* context);
/* Enters first_scene and runs until the loader's Exit. */
void settings_frame_run(SettingsFrame* frame, uint32_t first_scene);
void settings_frame_free(SettingsFrame* frame);

/* Application thread: waits for room; a failed put stops the system. */
void settings_frame_send_custom_event(SettingsFrame* frame, uint32_t event);
/* GUI thread and service callbacks: never waits; a full queue drops the event and counts it. */
bool settings_frame_post_custom_event(SettingsFrame* frame, uint32_t event);

/* Asks the desktop for the settings menu opened on this application's row. */
void settings_frame_leave(SettingsFrame* frame);
/* A Back handler for scenes whose Back leaves: leaves and answers false. */
bool settings_frame_leave_on_back(SettingsFrame* frame, const SceneManagerEvent* event);

/* Registers or removes a scene's own input callback on the main layer (takes the GUI lock). */
void settings_frame_add_input_callback(SettingsFrame* frame, GuiInputCallback callback, void* context);
void settings_frame_remove_input_callback(SettingsFrame* frame, GuiInputCallback callback);

/* Shows or hides the navigation bar (takes the GUI lock). */
void settings_frame_show_nav_bar(SettingsFrame* frame, bool show);

/* The main layer's input callback (GUI thread), for tests. */
bool settings_frame_input_callback(const InputEvent* event, void* context);

/* A scene input callback: a short Ok or Start posts the event held by the
 * context's first field (see SettingsFrameKeyEvent). */
typedef struct {
    SettingsFrame* frame;
    uint32_t event;
} SettingsFrameKeyEvent;
bool settings_frame_ok_start_callback(const InputEvent* event, void* context);

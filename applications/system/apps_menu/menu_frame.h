#pragma once
/* The frame both menus of the switch share: an event loop with the Back key
 * and custom events, a navigation bar above a scene window on the back, a
 * scene window on the front, and the start scene with its title cards. Each
 * menu adds its main scene. */
#include <atomic>

#include <desktop.h>
#include <flex_layout.h>
#include <gui.h>
#include <kivo.h>
#include <nav_bar.h>
#include <scene_manager.h>

typedef enum {
    MenuFrameSceneStart = 0,
    MenuFrameSceneMain = 1,
    MenuFrameSceneCount = 2,
} MenuFrameScene;

/* Custom events of the scenes. */
typedef enum {
    MenuFrameEventAboutToExit = 0,
    MenuFrameEventOpenMain = 1,
} MenuFrameEvent;

/* Title card icon animation: frame ranges. */
#define MENU_FRAME_ICON_NONE_FRAME 59U
#define MENU_FRAME_ICON_ENTER_FIRST 0U
#define MENU_FRAME_ICON_ENTER_LAST 59U
#define MENU_FRAME_ICON_EXIT_FIRST 60U
#define MENU_FRAME_ICON_EXIT_LAST 67U
/* The title card's wave: first after a second, then every five. */
#define MENU_FRAME_WAVE_FIRST_MS 1000U
#define MENU_FRAME_WAVE_PERIOD_MS 5000U
#define MENU_FRAME_INPUT_QUEUE_SIZE 8
#define MENU_FRAME_EVENT_QUEUE_SIZE 8

typedef struct MenuFrame MenuFrame;

typedef struct {
    const char* title;
    const char* nav_icon_path;   /* 7x7, beside the title in the navigation bar */
    int32_t nav_height;
    int32_t nav_spacing;
    const char* back_icon_path;  /* the back title card's picture */
    const char* front_icon_path; /* the front title card's icon animation */
    /* The main scene, built into frame->front_scene_window and back_scene_window. */
    void (*main_enter)(MenuFrame* frame, void* context);
    void (*main_exit)(MenuFrame* frame, void* context);
    void* context;
} MenuFrameConfig;

struct MenuFrame {
    KivoEventLoop* event_loop;
    KivoMessageQueue* input_queue; /* InputEvent: short Back, Ok and Start */
    KivoMessageQueue* event_queue; /* uint32_t MenuFrameEvent */
    Desktop* desktop;
    Gui* gui;
    SceneManager* scene_manager;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;

    const MenuFrameConfig* config;
    KivoEventLoopTimer* wave_timer;
    struct TitleCard* back_card;
    struct AnimTitleCard* front_card;
    bool start_entered;
    /* Keys the GUI thread could not hand over (queue full): dropped, never waited for. */
    std::atomic<uint32_t> input_dropped;
};

/* Opens "gui" and "desktop" and builds the frame on the main layer. */
MenuFrame* menu_frame_alloc(const MenuFrameConfig* config);
/* Runs until Exit; starts on the given scene (the main scene has the start
 * scene under it either way, so Back leads there). */
void menu_frame_run(MenuFrame* frame, MenuFrameScene first_scene);
void menu_frame_free(MenuFrame* frame);

/* The main layer's input callback (GUI thread), for tests. */
bool menu_frame_input_callback(const InputEvent* event, void* context);

// The scene manager's stack, per-scene data and event routing.
#include <gtest/gtest.h>

#include <scene_manager.h>

#include <string>

namespace {

// Drives a scene manager over three small scenes and reads its behaviour from a text trace. The
// scenes' handlers get the trace as context and append +id on enter, -id on exit and the id, type
// and value of an event, so one string shows both the calls and their order. The two flags decide
// whether a scene claims an event as handled. The manager keeps a stack of scene ids, which are
// indexes into the scenes table.
struct Trace {
    std::string log;
    bool handle_back = false;
    bool handle_custom = false;
};

template <int Id>
void scene_enter(void* context) {
    static_cast<Trace*>(context)->log += "+" + std::to_string(Id);
}

template <int Id>
void scene_exit(void* context) {
    static_cast<Trace*>(context)->log += "-" + std::to_string(Id);
}

template <int Id>
bool scene_event(const SceneManagerEvent* event, void* context) {
    auto* trace = static_cast<Trace*>(context);
    trace->log += "e" + std::to_string(Id) + ":" + std::to_string(event->type) + "/" + std::to_string(event->event);
    if(event->type == SceneManagerEventTypeBack) return trace->handle_back;
    // Everything but Back is answered from handle_custom, ticks included.
    return trace->handle_custom;
}

// The last member is the size in bytes of the data block the manager keeps for the scene; with 0
// there is none to ask for.
const Scene scene0 = {scene_enter<0>, scene_exit<0>, scene_event<0>, 16};
const Scene scene1 = {scene_enter<1>, scene_exit<1>, scene_event<1>, 0};
const Scene scene2 = {scene_enter<2>, scene_exit<2>, scene_event<2>, 4};
const Scene* const scenes[] = {&scene0, &scene1, &scene2};

class SceneManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manager gets a pointer to trace, which outlives it as a fixture member: TearDown
        // frees the manager first.
        manager = scene_manager_alloc(scenes, 3, &trace);
    }
    void TearDown() override {
        if(manager) scene_manager_free(manager);
    }
    Trace trace;
    SceneManager* manager = nullptr;
};

TEST_F(SceneManagerTest, StackMovesCallExitBeforeEnter) {
    EXPECT_EQ(scene_manager_get_current_scene(manager), nullptr);
    scene_manager_next_scene(manager, 0);
    scene_manager_next_scene(manager, 1);
    EXPECT_EQ(trace.log, "+0-0+1");
    EXPECT_EQ(scene_manager_get_current_scene_id(manager), 1u);
    EXPECT_TRUE(scene_manager_has_previous_scene(manager, 0));
    EXPECT_FALSE(scene_manager_has_previous_scene(manager, 1));  // only below the current one
    // Scene 1 is swapped out rather than covered, so scene 0 is not entered in between and the
    // later step back goes from 2 straight to 0.
    EXPECT_TRUE(scene_manager_replace_current_scene(manager, 2));
    EXPECT_EQ(trace.log, "+0-0+1-1+2");
    trace.log.clear();
    EXPECT_TRUE(scene_manager_previous_scene(manager));
    EXPECT_EQ(trace.log, "-2+0");
    trace.log.clear();
    // Backing out of the only scene: false, after its exit ran, with an empty stack.
    EXPECT_FALSE(scene_manager_previous_scene(manager));
    EXPECT_EQ(trace.log, "-0");
    EXPECT_EQ(scene_manager_get_current_scene(manager), nullptr);
    // On an empty stack, going back, replacing and sending an event return false and are not
    // fatal.
    EXPECT_FALSE(scene_manager_previous_scene(manager));
    EXPECT_FALSE(scene_manager_replace_current_scene(manager, 1));
    EXPECT_FALSE(scene_manager_handle_custom_event(manager, 5));
}

TEST_F(SceneManagerTest, SwitchingBackGoesToTheNearerOccurrence) {
    // Leaves the stack as 0 1 0 2 1, with the last 1 current.
    for(uint32_t id : {0u, 1u, 0u, 2u, 1u}) scene_manager_next_scene(manager, id);
    trace.log.clear();
    EXPECT_TRUE(scene_manager_search_and_switch_to_previous_scene(manager, 0));
    // Scene 2 lay in between but gets no exit here; it had its exit when 1 was entered on top of
    // it.
    EXPECT_EQ(trace.log, "-1+0");
    // The stack is now 0 1 0: going back leads to 1, then to the first 0.
    EXPECT_TRUE(scene_manager_previous_scene(manager));
    EXPECT_EQ(scene_manager_get_current_scene_id(manager), 1u);
    // The switch took 2 off the stack, so the search fails and the current scene stays.
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(manager, 2));
    EXPECT_EQ(scene_manager_get_current_scene_id(manager), 1u);
}

TEST_F(SceneManagerTest, BackAndCustomEventsReachTheCurrentScene) {
    scene_manager_next_scene(manager, 0);
    scene_manager_next_scene(manager, 1);
    trace.log.clear();
    trace.handle_custom = true;
    EXPECT_TRUE(scene_manager_handle_custom_event(manager, 7));
    trace.handle_back = true;
    EXPECT_TRUE(scene_manager_handle_back_event(manager));  // handled: stays
    // Two events in a row: custom as type 0 with value 7, then back as type 1 with value 0. No
    // exit or enter follows, as the scene stays.
    EXPECT_EQ(trace.log, "e1:0/7e1:1/0");
    trace.log.clear();
    trace.handle_back = false;
    EXPECT_TRUE(scene_manager_handle_back_event(manager));  // not handled: previous scene
    EXPECT_EQ(trace.log, "e1:1/0-1+0");
    EXPECT_TRUE(scene_manager_handle_tick_event(manager) == trace.handle_custom);
}

TEST_F(SceneManagerTest, SceneDataLivesAsLongAsTheManager) {
    scene_manager_next_scene(manager, 0);
    auto* data = static_cast<uint8_t*>(scene_manager_get_scene_data(manager, 0));
    for(int i = 0; i < 16; i++) EXPECT_EQ(data[i], 0);
    data[3] = 42;
    scene_manager_next_scene(manager, 2);
    scene_manager_previous_scene(manager);
    // Scene 0 was left and entered again, yet its block still holds the 42.
    EXPECT_EQ(static_cast<uint8_t*>(scene_manager_get_scene_data(manager, 0))[3], 42);
    scene_manager_free(manager);
    // Keeps TearDown from freeing the manager a second time.
    manager = nullptr;
    EXPECT_EQ(trace.log.substr(trace.log.size() - 2), "-0");  // free exits the current scene
}

TEST_F(SceneManagerTest, MisuseIsFatal) {
    scene_manager_next_scene(manager, 0);
    EXPECT_DEATH(scene_manager_next_scene(manager, 3), "");
    // Scene 1 has a data size of 0, so there is no block to return. The id 3 above is one past the
    // table's last index.
    EXPECT_DEATH(scene_manager_get_scene_data(manager, 1), "");
    EXPECT_DEATH(scene_manager_alloc(scenes, 0, nullptr), "");
}

} // namespace

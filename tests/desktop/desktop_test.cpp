/*
 * Drives the desktop with switch moves and application requests, then checks the journal for the
 * order of starts, signals, ends and overlay calls, the log for counts, and the loader for the
 * application in front. A test usually causes an event, waits for the log line showing that it
 * arrived, moves the tick with advance() so that a debounce or start timer fires, and waits for
 * the result. Log counts run on from boot, while boot_to_vorn() and take() empty the journal.
 * After boot_to_vorn() the log already holds one position update and two finished interactions, so
 * later counts build on those.
 */
#include "desktop_fixture.h"
#include <algorithm>

using desktop_test::DesktopTest;
using desktop_test::journal;
using Entries = std::vector<std::string>;

TEST_F(DesktopTest, BootStartsPowerOnAndTheSwitchApplicationReplacesItWithoutTransition) {
    boot(InputSwitchPositionVorn);
    ASSERT_TRUE(journal().wait_for("Power On args none"));
    ASSERT_TRUE(wait_log("Switch position updated", 1));
    // While Power On runs the switch only updates the position.
    EXPECT_EQ(log_count("Switch interaction started"), 0u);
    advance(DESKTOP_SWITCH_DEBOUNCE_MS);
    ASSERT_TRUE(journal().wait_for("Vorn args none"));
    // Two interactions finish here: the start of Power On and its replacement by Vorn.
    ASSERT_TRUE(wait_log("Switch interaction finished", 2));
    Entries expected = {
        "overlay build",
        "Power On args none",
        "overlay fade hide",
        "overlay mask 10-19",
        "Power On signal 0",
        "Power On ended",
        "Vorn args none",
        "overlay fade hide",
        "overlay mask 10-19",
    };
    EXPECT_EQ(journal().take_when(expected.size()), expected);
    // Replacing Power On never counts as a started interaction, which is why the journal has
    // neither a fade in nor a signal 1 before its end.
    EXPECT_EQ(log_count("Switch interaction started"), 0u);
    EXPECT_EQ(log_count("Starting application 'power_on' with no args"), 1u);
}

TEST_F(DesktopTest, QuickSwitchMovesGiveOneStartForTheLastPosition) {
    boot_to_vorn();
    set_switch(InputSwitchPositionApps);
    set_switch(InputSwitchPositionSettings);
    set_switch(InputSwitchPositionStatus);
    // Four updates are the one from boot plus these three moves. All must have arrived before the
    // tick moves, or the debounce could run out on an earlier position.
    ASSERT_TRUE(wait_log("Switch position updated", 4));
    // One interaction: the overlay fades in and Vorn hears it is about to exit.
    EXPECT_EQ(journal().peek(), (Entries{"overlay fade in 100", "Vorn signal 1"}));
    advance(DESKTOP_SWITCH_DEBOUNCE_MS);
    ASSERT_TRUE(journal().wait_for("Vorn args 'custom'"));
    ASSERT_TRUE(wait_log("Switch interaction finished", 3));
    // The last position, Status, also belongs to Vorn but with the argument 'custom', so the
    // running Vorn is still ended and started anew. Apps and Settings leave no trace in the
    // journal.
    Entries expected = {
        "overlay fade in 100",
        "Vorn signal 1",
        "Vorn signal 0",
        "Vorn ended",
        "Vorn args 'custom'",
        "overlay fade hide",
        "overlay mask 10-19", // the last move (Settings to Status) was up
    };
    EXPECT_EQ(journal().take_when(expected.size()), expected);
    EXPECT_EQ(log_count("Switch interaction started"), 1u);
}

TEST_F(DesktopTest, MovingDownToOffStartsSoftOffAndHidesWithoutMask) {
    boot_to_vorn();
    set_switch(InputSwitchPositionOff);
    ASSERT_TRUE(wait_log("Switch position updated", 2));
    advance(DESKTOP_SWITCH_DEBOUNCE_MS);
    ASSERT_TRUE(journal().wait_for("Software Power Off args none"));
    ASSERT_TRUE(wait_log("Switch interaction finished", 3));
    Entries expected = {
        "overlay fade in 100",
        "Vorn signal 1",
        "Vorn signal 0",
        "Vorn ended",
        "Software Power Off args none",
        "overlay fade hide",
    };
    EXPECT_EQ(journal().take_when(expected.size()), expected);

    // Back up to Apps: the mask plays the downward frames.
    set_switch(InputSwitchPositionApps);
    ASSERT_TRUE(wait_log("Switch position updated", 3));
    advance(DESKTOP_SWITCH_DEBOUNCE_MS);
    ASSERT_TRUE(journal().wait_for("AppsMenu args none"));
    ASSERT_TRUE(wait_log("Switch interaction finished", 4));
    // The journal was emptied above, so this entry can only come from the move to Apps. The mask
    // is drawn after AppsMenu has started, so its start alone does not prove that the overlay was
    // hidden.
    EXPECT_TRUE(journal().wait_last("overlay mask 0-9"));
}

TEST_F(DesktopTest, NewestQueuedRequestWinsAndAFullQueueRefuses) {
    bool accepted[4] = {};
    // The callback runs before the event loop, so no request leaves the queue between the calls:
    // three fit and the fourth is refused. The array is written on the desktop's thread and read
    // only after Vorn has started, by which time the callback has returned.
    boot(InputSwitchPositionVorn, true, [&](Desktop* desktop) {
        accepted[0] = desktop_replace_current_app(desktop, "apps_menu", nullptr);
        accepted[1] = desktop_replace_current_app(desktop, "settings_menu", "");
        accepted[2] = desktop_replace_current_app(desktop, "vorn", "x");
        accepted[3] = desktop_replace_current_app(desktop, "soft_off", nullptr);
    });
    ASSERT_TRUE(journal().wait_for("Vorn args 'x'"));
    ASSERT_TRUE(wait_log("Switch interaction finished", 2));
    EXPECT_TRUE(accepted[0] && accepted[1] && accepted[2]);
    EXPECT_FALSE(accepted[3]);
    // Power On is stopped and the request starts without a fade.
    Entries expected = {
        "overlay build",
        "Power On args none",
        "overlay fade hide",
        "overlay mask 10-19",
        "Power On signal 0",
        "Power On ended",
        "Vorn args 'x'",
        "overlay fade hide",
        "overlay mask 10-19",
    };
    // Of the three accepted requests only the last one shows: apps_menu and settings_menu are
    // never started, and the argument 'x' tells this start from the switch's own plain start of
    // Vorn.
    EXPECT_EQ(journal().take_when(expected.size()), expected);
}

TEST_F(DesktopTest, RequestedApplicationEndingByItselfHandsBackToTheSwitchApplication) {
    boot_to_vorn();
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "stubborn", nullptr));
    ASSERT_TRUE(journal().wait_for("Vorn signal 1"));
    advance(DESKTOP_START_DELAY_MS);
    ASSERT_TRUE(journal().wait_for("Stubborn started"));
    ASSERT_TRUE(journal().wait_last("overlay mask 10-19"));
    EXPECT_EQ(running_app(), "Stubborn");

    // With the gate released Stubborn returns by itself, so the journal shows its end with no
    // signal before it. The first started interaction was the request; the second is the hand-back
    // to Vorn.
    kivo_semaphore_release(desktop_test::stubborn_gate());
    ASSERT_TRUE(wait_log("Switch interaction started", 2));
    // The switch has not moved, so the start delay is enough and no debounce has to pass.
    advance(DESKTOP_START_DELAY_MS);
    ASSERT_TRUE(journal().wait_for("Vorn args none"));
    ASSERT_TRUE(wait_log("Switch interaction finished", 4));
    Entries expected = {
        "overlay fade in 100",
        "Vorn signal 1",
        "Vorn signal 0",
        "Vorn ended",
        "Stubborn started",
        "overlay fade hide",
        "overlay mask 10-19",
        "Stubborn ended",
        "overlay fade in 100",
        "Vorn args none",
        "overlay fade hide",
        "overlay mask 10-19",
    };
    EXPECT_EQ(journal().take_when(expected.size()), expected);
}

TEST_F(DesktopTest, SwitchApplicationEndingAtOnceWaitsForTheSwitchInsteadOfRestarting) {
    boot_to_vorn();
    desktop_test::vorn_ends_at_once(true);
    advance(DESKTOP_QUICK_END_MS); // a while in front, then Vorn goes without the desktop asking
    // The stop goes straight to the loader, so to the desktop Vorn seems to have ended by itself.
    // The tick moved beforehand keeps this end from counting as an early one.
    ASSERT_EQ(loader_stop(loader()), LoaderStatusOk);
    ASSERT_TRUE(wait_log("Switch interaction started", 1));
    advance(DESKTOP_START_DELAY_MS);
    advance(DESKTOP_START_DELAY_MS); // one early end may be a kill: it is started once more
    ASSERT_TRUE(wait_log("Application 'vorn' ended at once: waiting for the switch or a request", 1));
    // Each of these steps would fire the start timer again if the desktop were still retrying.
    for(int i = 0; i < 5; i++) advance(DESKTOP_START_DELAY_MS);
    // Started again after the stop, and once more after its first early end, then not again.
    Entries entries = journal().take();
    // The journal lost Vorn's start at boot but not that run's end. Three ends are therefore the
    // loader's stop plus two early ends, against two starts.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "Vorn args none"), 2) << testing::PrintToString(entries);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "Vorn ended"), 3) << testing::PrintToString(entries);
    EXPECT_EQ(log_count("ended at once"), 1u);

    // The next move of the switch starts its application again.
    desktop_test::vorn_ends_at_once(false);
    set_switch(InputSwitchPositionApps);
    ASSERT_TRUE(wait_log("Switch position updated", 2));
    advance(DESKTOP_SWITCH_DEBOUNCE_MS);
    advance(DESKTOP_START_DELAY_MS);
    EXPECT_TRUE(journal().wait_for("AppsMenu args none"));
}

TEST_F(DesktopTest, ApplicationWithoutSignalHandlerIsLeftRunningAfterTwoAttempts) {
    boot_to_vorn();
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "stubborn", nullptr));
    ASSERT_TRUE(journal().wait_for("Vorn signal 1"));
    advance(DESKTOP_START_DELAY_MS);
    ASSERT_TRUE(wait_log("Switch interaction finished", 3));

    ASSERT_TRUE(desktop_replace_current_app(desktop(), "settings_menu", nullptr));
    ASSERT_TRUE(wait_log("Switch interaction started", 2));
    advance(DESKTOP_START_DELAY_MS);
    // The text reaches from the level tag to the line end, so only the desktop's own complete
    // warning counts. Both attempts leave Stubborn in front.
    ASSERT_TRUE(wait_log("[W][Desktop] \033[0mno signal handler installed\r\n", 2));
    EXPECT_EQ(running_app(), "Stubborn");

    // When it ends at last, the request that waited starts.
    kivo_semaphore_release(desktop_test::stubborn_gate());
    // The tick does not move after the release: the end of Stubborn alone sets off the waiting
    // request, and the count below shows that no third signal was tried.
    ASSERT_TRUE(journal().wait_for("Settings menu args none"));
    EXPECT_EQ(log_count("no signal handler installed"), 2u);
}

TEST_F(DesktopTest, RefusedStartShowsTheLoaderTextInTheMessageApplication) {
    boot_to_vorn();
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "nope", nullptr));
    ASSERT_TRUE(journal().wait_for("Vorn signal 1"));
    advance(DESKTOP_START_DELAY_MS);
    // The loader's error text is passed on as the argument of the message application, quotes
    // around the name included.
    ASSERT_TRUE(journal().wait_for("Message args 'Application \"nope\" not found'"));
    EXPECT_TRUE(wait_log("Error starting app: Application \"nope\" not found", 1));
    // Two interactions come from boot and one from here: the refused start and the message shown
    // in its place finish as a single interaction.
    ASSERT_TRUE(wait_log("Switch interaction finished", 3));
    EXPECT_TRUE(journal().wait_last("overlay mask 10-19"));
}

TEST_F(DesktopTest, WithoutApplicationsTheDesktopLogsRefusalsAndStaysResponsive) {
    boot(InputSwitchPositionApps, false);
    ASSERT_TRUE(wait_log("Switch position updated", 1));
    advance(DESKTOP_START_DELAY_MS);
    // The refusal of "power_on" cannot be shown either: it stays in the log.
    ASSERT_TRUE(wait_log("[E][Desktop] \033[0mCannot show: Application \"message\" not found\r\n", 1));
    ASSERT_TRUE(wait_log("Switch interaction started", 2));
    advance(DESKTOP_START_DELAY_MS);
    ASSERT_TRUE(wait_log("[E][Loader] \033[0mStatus [3]: Application \"apps_menu\" not found\r\n", 1));
    ASSERT_TRUE(wait_log("Cannot show: Application \"message\" not found", 2));
    // No retry loop: nothing more is tried until the switch moves.
    advance(1000);
    // Four refusals are power_on and apps_menu, each followed by the message application that
    // should have reported it. A retry during the long advance would raise the count.
    EXPECT_EQ(log_count("Status [3]"), 4u);
    // The overlay was given back each time.
    EXPECT_TRUE(journal().wait_last("overlay mask 10-19"));

    set_switch(InputSwitchPositionSettings);
    ASSERT_TRUE(wait_log("Switch interaction started", 3));
    advance(DESKTOP_SWITCH_DEBOUNCE_MS);
    advance(DESKTOP_START_DELAY_MS);
    // One refusal names the application in two lines: the loader's status line and the desktop's
    // "Error starting app" line.
    EXPECT_TRUE(wait_log("Application \"settings_menu\" not found", 2));
}

TEST_F(DesktopTest, PinnedDesktopIgnoresTheSwitch) {
    boot_to_vorn();
    desktop_pin_current_app(desktop(), true);
    set_switch(InputSwitchPositionApps);
    // One jump covers both timers, so a move that had slipped through would have replaced Vorn by
    // now.
    advance(DESKTOP_SWITCH_DEBOUNCE_MS + DESKTOP_START_DELAY_MS);
    EXPECT_EQ(log_count("Switch position updated"), 1u);
    EXPECT_EQ(running_app(), "Vorn");
    desktop_pin_current_app(desktop(), false);
    set_switch(InputSwitchPositionSettings);
    // The second update belongs to Settings, the first to boot; the move to Apps made while pinned
    // is not caught up on after unpinning.
    ASSERT_TRUE(wait_log("Switch position updated", 2));
    advance(DESKTOP_SWITCH_DEBOUNCE_MS);
    ASSERT_TRUE(journal().wait_for("Settings menu args none"));
}

TEST(DesktopOverlay, TransitionsChooseFadeAndMaskFrames) {
    // The journal is shared by all tests in the process, and this one has no fixture to empty it,
    // so leftovers are dropped before the exact comparisons.
    desktop_test::journal().take();
    DesktopOverlay overlay;
    desktop_overlay_init(&overlay, &desktop_test::fake_view, nullptr);
    struct Case {
        DesktopOverlayTransitionType type;
        Entries show;
        Entries hide;
    } cases[] = {
        {DesktopOverlayTransitionTypeUp, {"overlay fade in 100"}, {"overlay fade hide", "overlay mask 10-19"}},
        {DesktopOverlayTransitionTypeDown, {"overlay fade in 100"}, {"overlay fade hide", "overlay mask 0-9"}},
        {DesktopOverlayTransitionTypeNone, {}, {"overlay fade hide"}},
    };
    EXPECT_EQ(journal().take(), Entries{"overlay build"});
    // One overlay serves all cases in turn, so each hide must leave it ready for the next show.
    // Without a transition, show draws nothing but still sets show_requested, and hide still takes
    // the fade away.
    for(const Case& c : cases) {
        desktop_overlay_show(&overlay, c.type);
        EXPECT_TRUE(overlay.show_requested);
        EXPECT_EQ(journal().take(), c.show);
        desktop_overlay_hide(&overlay, c.type);
        EXPECT_FALSE(overlay.show_requested);
        EXPECT_EQ(journal().take(), c.hide);
    }
    // The value 3 matches none of the three transitions and must stop the program; the death test
    // runs it in a child process, so the test run itself goes on.
    EXPECT_DEATH(desktop_overlay_show(&overlay, static_cast<DesktopOverlayTransitionType>(3)), "kivo_check failed");
}

import QtQuick
import QtQuick.Controls
import QtTest

import AppViewStandIns 1.0
import ComputerManager 1.0
import SdlGamepadKeyNavigation 1.0
import "qrc:/gui"

// The apps page in a window laid out as the main window is (its tool bar, its page stack with
// the hosts page's place beneath, its stream error dialog), over a stand-in host whose apps each
// case sets and whose models the page creates itself.
Item {
    id: root
    width: 200
    height: 200

    ApplicationWindow {
        id: window
        width: 1000
        height: 700
        visible: true

        header: ToolBar {
            id: toolBar
            height: 60
        }

        StackView {
            id: stackView
            anchors.fill: parent
            initialItem: Item { id: hostsPage }
        }

        ErrorMessageDialog {
            id: streamSegueErrorDialog
            property bool quitAfter: false
            onClosed: text = ""
        }

        Component {
            id: otherPage
            Item {}
        }

        // In the page's window, so that its keys reach the page.
        TestCase {
            name: "AppView"
            when: windowShown

            readonly property var desktop: ({ "name": "Desktop", "appid": 11 })
            readonly property var sketchpad: ({ "name": "Sketchpad", "appid": 22 })
            readonly property var tracker: ({ "name": "Tracker", "appid": 33 })

            function app(base, extra) {
                var made = {}
                for (var key in base) {
                    made[key] = base[key]
                }
                for (key in extra || {}) {
                    made[key] = extra[key]
                }
                return made
            }

            function init() {
                SdlGamepadKeyNavigation.connectedGamepads = 0
                stackView.pop(null, StackView.Immediate)
                StandInHost.reset([])
                window.visible = true
                toolBar.visible = true
                // Keys go to the page's window.
                window.requestActivate()
                tryCompare(window, "active", true)
            }

            // Depth-first through items, their resources and pop-ups' contents.
            function find(start, name) {
                var seen = []
                var walk = function(object) {
                    if (object === null || object === undefined || seen.indexOf(object) >= 0) {
                        return null
                    }
                    seen.push(object)
                    if (object.objectName === name) {
                        return object
                    }
                    var lists = [object.data, object.contentData, object.children]
                    for (var l = 0; l < lists.length; l++) {
                        var list = lists[l]
                        if (list === undefined) {
                            continue
                        }
                        for (var i = 0; i < list.length; i++) {
                            var found = walk(list[i])
                            if (found !== null) {
                                return found
                            }
                        }
                    }
                    if (object.contentItem !== undefined) {
                        return walk(object.contentItem)
                    }
                    return null
                }
                return walk(start)
            }

            // Pushed as the hosts page pushes it, from its file.
            function openPage(apps, running, showHiddenGames) {
                StandInHost.reset(apps)
                StandInHost.runningAppId = running || 0
                var properties = { "computerIndex": 3, "objectName": "Workroom" }
                if (showHiddenGames) {
                    properties["showHiddenGames"] = true
                }
                stackView.push("qrc:/gui/AppView.qml", properties, StackView.Immediate)
                var page = stackView.find(function(item) { return item.objectName === "Workroom" })
                verify(page !== null)
                tryCompare(stackView, "busy", false)
                return page
            }

            function tile(page, row) {
                tryVerify(function() { return page.itemAtIndex(row) !== null })
                return page.itemAtIndex(row)
            }

            function menuOf(page, row) {
                var loader = find(tile(page, row), "contextMenuLoader")
                tryVerify(function() { return loader.item !== null })
                return loader.item
            }

            function entry(menu, name) {
                for (var i = 0; i < menu.count; i++) {
                    if (menu.itemAt(i).objectName === name) {
                        return menu.itemAt(i)
                    }
                }
                return null
            }

            function quitDialog(page) {
                return find(page, "quitAppDialog")
            }

            // The stream that the page pushed, once it has started its stand-in session.
            function streamOnTop(appName) {
                tryVerify(function() { return stackView.currentItem && stackView.currentItem.appName === appName &&
                                              stackView.currentItem.isResume !== undefined })
                var segue = stackView.currentItem
                tryCompare(segue.session, "startCalls", 1)
                return segue
            }

            function quitOnTop() {
                tryVerify(function() { return stackView.currentItem.quitRunningAppFn !== undefined })
                return stackView.currentItem
            }

            function endStream(segue, page) {
                segue.session.sessionFinished(0)
                tryCompare(stackView, "busy", false)
                compare(stackView.currentItem, page)
            }

            function test_the_direct_launch_rule_acts_once_per_page_data() {
                return [
                    { tag: "its app is not running: started", running: 0, stream: "Sketchpad", resume: false, found: true },
                    { tag: "its app runs: resumed", running: 22, stream: "Sketchpad", resume: true, found: true },
                    { tag: "another app runs: nothing", running: 11, stream: "", found: true },
                    { tag: "through View All Apps: never", running: 0, stream: "", showHidden: true, found: false },
                ]
            }

            function test_the_direct_launch_rule_acts_once_per_page(row) {
                var page = openPage([desktop, app(sketchpad, { "directLaunch": true }), tracker], row.running, row.showHidden)
                compare(StandInHost.initializeCalls, [{ "computerIndex": 3, "showHiddenGames": row.showHidden === true }])
                compare(page.showGames, row.found)
                if (row.stream) {
                    compare(page.currentIndex, 1)
                    var segue = streamOnTop(row.stream)
                    compare(segue.isResume, row.resume)
                    compare(segue.session.appName, row.stream)
                    endStream(segue, page)
                } else {
                    wait(200)
                    compare(stackView.currentItem, page)
                    compare(quitDialog(page).visible, false)
                }
                // Back on the page, and once more after another page: it stays on the grid.
                stackView.push(otherPage, {}, StackView.Immediate)
                stackView.pop(StackView.Immediate)
                compare(stackView.currentItem, page)
                wait(200)
                compare(stackView.currentItem, page)
                compare(quitDialog(page).visible, false)
                compare(StandInHost.sessionsMade, row.stream ? [row.stream] : [])
            }

            function test_a_new_page_launches_its_direct_launch_app_again() {
                var page = openPage([app(desktop, { "directLaunch": true })])
                endStream(streamOnTop("Desktop"), page)
                stackView.pop(StackView.Immediate)
                StandInHost.runningAppId = 11
                stackView.push("qrc:/gui/AppView.qml", { "computerIndex": 0, "objectName": "Workroom" }, StackView.Immediate)
                compare(streamOnTop("Desktop").isResume, true)
                compare(StandInHost.sessionsMade, ["Desktop", "Desktop"])
            }

            function test_the_menu_entries_follow_the_app_data() {
                return [
                    { tag: "an app", flags: {},
                      launch: "Launch Game", quit: false, direct: [true, false], hide: [true, false] },
                    { tag: "the running app", running: true, flags: {},
                      launch: "Resume Game", quit: true, direct: [true, false], hide: [false, false] },
                    { tag: "the direct-launch app", flags: { "directLaunch": true },
                      launch: "Launch Game", quit: false, direct: [true, true], hide: [false, false] },
                    { tag: "a hidden app", flags: { "hidden": true },
                      launch: "Launch Game", quit: false, direct: [false, false], hide: [true, true] },
                    { tag: "a hidden direct-launch app", flags: { "hidden": true, "directLaunch": true },
                      launch: "Launch Game", quit: false, direct: [false, true], hide: [true, true] },
                    { tag: "the running app, hidden", running: true, flags: { "hidden": true },
                      launch: "Resume Game", quit: true, direct: [false, false], hide: [true, true] },
                ]
            }

            function test_the_menu_entries_follow_the_app(row) {
                // Through View All Apps, so that a direct-launch app does not start and a hidden
                // one is listed.
                var page = openPage([app(desktop, row.flags)], row.running ? 11 : 0, true)
                page.forceActiveFocus()
                page.currentIndex = 0
                var menu = menuOf(page, 0)
                keyClick(Qt.Key_Menu)
                tryCompare(menu, "opened", true)
                // At the tile, not at the pointer.
                compare(menu.parent, tile(page, 0))
                compare([menu.x, menu.y], [110, 143.5])
                var launch = entry(menu, "launchEntry")
                var quit = entry(menu, "quitEntry")
                var direct = entry(menu, "directLaunchEntry")
                var hide = entry(menu, "hideEntry")
                compare(launch.text, row.launch)
                compare(quit.visible, row.quit)
                compare([direct.enabled, direct.checked], row.direct)
                compare([hide.enabled, hide.checked], row.hide)
                compare(direct.ToolTip.text, "Launch this app immediately when the host is selected, bypassing the app selection grid.")
                compare(hide.ToolTip.text, "Hide this game from the app grid. To access hidden games, right-click on the host and choose View All Apps.")
                // Opened by key, the menu starts on its first entry.
                tryCompare(launch, "activeFocus", true)
                keyClick(Qt.Key_Escape)
                tryCompare(menu, "opened", false)
                compare(tile(page, 0).opacity, row.flags.hidden ? 0.4 : 1.0)
            }

            function test_direct_launch_moves_and_hiding_keeps_the_tile_dimmed() {
                var page = openPage([app(desktop, { "directLaunch": true }), sketchpad, tracker], 0, true)
                var menu = menuOf(page, 1)
                menu.popup(tile(page, 1))
                tryCompare(menu, "opened", true)
                entry(menu, "directLaunchEntry").triggered()
                tryCompare(menu, "opened", false)
                compare(StandInHost.apps().map(function(a) { return a.directLaunch === true }), [false, true, false])
                compare(entry(menuOf(page, 0), "directLaunchEntry").checked, false)
                compare(entry(menu, "directLaunchEntry").checked, true)
                // Only the other apps may be hidden now.
                compare(entry(menu, "hideEntry").enabled, false)

                var third = menuOf(page, 2)
                entry(third, "hideEntry").triggered()
                compare(StandInHost.apps()[2].hidden, true)
                compare(page.count, 3)
                compare(tile(page, 2).opacity, 0.4)
                entry(third, "hideEntry").triggered()
                compare(tile(page, 2).opacity, 1.0)
            }

            function test_a_lost_host_pops_the_page_only_while_it_is_active() {
                var page = openPage([desktop, sketchpad])
                mouseClick(tile(page, 0))
                var segue = streamOnTop("Desktop")
                // Under the stream nothing leaves.
                StandInHost.lose()
                compare(stackView.depth, 3)
                compare(stackView.currentItem, segue)
                endStream(segue, page)
                StandInHost.lose()
                tryCompare(stackView, "busy", false)
                compare(stackView.depth, 1)
                compare(stackView.currentItem, hostsPage)
            }

            function test_launching_another_app_asks_to_quit_the_running_one_first() {
                var page = openPage([desktop, sketchpad], 22)
                mouseClick(tile(page, 0))
                var dialog = quitDialog(page)
                tryCompare(dialog, "opened", true)
                compare(dialog.text, "Are you sure you want to quit Sketchpad? Any unsaved progress will be lost.")
                compare(StandInHost.sessionsMade, [])
                // No: everything stays as it was.
                dialog.reject()
                tryCompare(dialog, "visible", false)
                compare(stackView.currentItem, page)
                compare(StandInHost.quitCalls, 0)
                compare(StandInHost.sessionsMade, [])

                // Yes: the next app's session is made before the quit, which the quit page starts.
                mouseClick(tile(page, 0))
                tryCompare(dialog, "opened", true)
                dialog.accept()
                var quitSegue = quitOnTop()
                compare(quitSegue.appName, "Sketchpad")
                compare(quitSegue.nextAppName, "Desktop")
                compare(StandInHost.sessionsMade, ["Desktop"])
                compare(quitSegue.nextSession, StandInHost.lastSession)
                tryCompare(StandInHost, "quitCalls", 1)
                ComputerManager.quitAppCompleted(undefined)
                var segue = streamOnTop("Desktop")
                compare(segue.isResume, false)
                compare(stackView.depth, 3)
                endStream(segue, page)
            }

            function test_the_running_apps_art_does_nothing_and_its_buttons_resume_and_quit() {
                var page = openPage([app(desktop, { "boxart": StandInHost.imageOfSize(300, 400) }), sketchpad], 11)
                var running = tile(page, 0)
                mouseClick(running)
                wait(200)
                compare(stackView.currentItem, page)
                compare(quitDialog(page).visible, false)

                var overlay = find(running, "runningOverlay")
                tryCompare(overlay, "status", Loader.Ready)
                // Real art: the buttons stand one above the other.
                var resume = find(overlay.item, "resumeButton")
                var quit = find(overlay.item, "quitButton")
                compare(resume.x, quit.x)
                verify(resume.y < quit.y)
                compare(resume.focusPolicy, Qt.NoFocus)
                compare(find(running, "appName").visible, false)

                mouseClick(resume)
                var segue = streamOnTop("Desktop")
                compare(segue.isResume, true)
                endStream(segue, page)

                mouseClick(quit)
                var dialog = quitDialog(page)
                tryCompare(dialog, "opened", true)
                compare(dialog.text, "Are you sure you want to quit Desktop? Any unsaved progress will be lost.")
                dialog.accept()
                var quitSegue = quitOnTop()
                compare(quitSegue.nextSession, null)
                tryCompare(StandInHost, "quitCalls", 1)
                compare(StandInHost.sessionsMade, ["Desktop"])
                ComputerManager.quitAppCompleted(undefined)
                tryCompare(stackView, "busy", false)
                compare(stackView.currentItem, page)
            }

            function test_the_running_overlay_follows_the_host() {
                var page = openPage([desktop, sketchpad], 11)
                tryCompare(find(tile(page, 0), "runningOverlay"), "status", Loader.Ready)
                StandInHost.runningAppId = 22
                tryCompare(find(tile(page, 1), "runningOverlay"), "status", Loader.Ready)
                compare(find(tile(page, 0), "runningOverlay").active, false)
            }

            function test_return_launches_an_app_once_and_opens_the_running_apps_menu() {
                var page = openPage([desktop, sketchpad], 22)
                page.forceActiveFocus()
                page.currentIndex = 1
                var menu = menuOf(page, 1)
                keyClick(Qt.Key_Return)
                tryCompare(menu, "opened", true)
                compare(stackView.currentItem, page)
                keyClick(Qt.Key_Escape)
                tryCompare(menu, "opened", false)

                StandInHost.runningAppId = 0
                page.forceActiveFocus()
                page.currentIndex = 0
                keyClick(Qt.Key_Return)
                streamOnTop("Desktop")
                compare(StandInHost.sessionsMade, ["Desktop"])
            }

            function test_placeholder_art_carries_the_name_data() {
                return [
                    { tag: "older host, small", size: [130, 180], placeholder: true },
                    { tag: "older host, large", size: [628, 888], placeholder: true },
                    { tag: "the player's own", size: [200, 266], placeholder: true },
                    { tag: "an app collector's at a placeholder's size", size: [628, 888], collector: true, placeholder: false },
                    { tag: "real art", size: [300, 400], placeholder: false },
                ]
            }

            function test_placeholder_art_carries_the_name(row) {
                var art = StandInHost.imageOfSize(row.size[0], row.size[1])
                var page = openPage([app(desktop, { "boxart": art, "appCollectorGame": row.collector === true })], 0, true)
                var image = find(tile(page, 0), "boxArt")
                tryCompare(image, "status", Image.Ready)
                compare([image.width, image.height], [200, 267])
                compare(image.isPlaceholder, row.placeholder)
                var label = find(tile(page, 0), "appName")
                compare(label.visible, row.placeholder)
                compare(label.text, "Desktop")
                compare(label.height, 267)
            }

            function test_the_running_apps_name_leaves_room_for_its_buttons() {
                var page = openPage([desktop], 11, true)
                var label = find(tile(page, 0), "appName")
                tryCompare(label, "visible", true)
                compare(label.height, 175)
                var overlay = find(tile(page, 0), "runningOverlay")
                tryCompare(overlay, "status", Loader.Ready)
                // Side by side above the name.
                var resume = find(overlay.item, "resumeButton")
                var quit = find(overlay.item, "quitButton")
                compare(resume.y, quit.y)
                verify(resume.x < quit.x)
                verify(resume.mapToItem(label, 0, 0).y < 0)
            }

            function test_an_empty_grid_says_so() {
                var page = openPage([])
                var label = find(page, "noAppsLabel")
                compare(label.visible, true)
                compare(label.text, "This computer doesn't seem to have any applications or some applications are hidden")
                var listed = openPage([app(desktop, { "hidden": true })], 0, true)
                compare(find(listed, "noAppsLabel").visible, false)
            }

            function test_the_arrow_keys_move_the_selection() {
                var page = openPage([desktop, sketchpad, tracker])
                // Nothing is selected at first, so Return launches nothing.
                compare(page.currentIndex, -1)
                verify(page.activeFocus)
                keyClick(Qt.Key_Return)
                wait(200)
                compare(stackView.currentItem, page)
                compare(StandInHost.sessionsMade, [])
                keyClick(Qt.Key_Right)
                compare(page.currentIndex, 0)
                compare(tile(page, 0).highlighted, true)
                page.currentIndex = 0
                tryCompare(tile(page, 0), "activeFocus", true)
                keyClick(Qt.Key_Right)
                compare(page.currentIndex, 1)
                compare(tile(page, 1).highlighted, true)
                keyClick(Qt.Key_Left)
                compare(page.currentIndex, 0)
            }

            // The tool tip the window shows, null while none is.
            function shownToolTipItem() {
                var shown = stackView.Overlay.overlay.children
                for (var i = 0; i < shown.length; i++) {
                    var content = shown[i].contentItem
                    if (shown[i].visible && content && content.text !== undefined) {
                        return shown[i]
                    }
                }
                return null
            }

            // Its text, "" while none is shown.
            function shownToolTip() {
                var tip = shownToolTipItem()
                return tip !== null ? tip.contentItem.text : ""
            }

            // A tile selected in the last moments of the tool tip before it names its app for a
            // tool tip's whole time, not for what was left of the other's.
            function test_each_selected_tile_names_its_app_for_the_tool_tips_whole_time() {
                var art = StandInHost.imageOfSize(300, 400)
                SdlGamepadKeyNavigation.connectedGamepads = 1
                var page = openPage([app(desktop, { "boxart": art }), app(sketchpad, { "boxart": art })])
                // The keys go to the page, as they do in the main window.
                page.forceActiveFocus()
                tryCompare(tile(page, 0), "highlighted", true)
                tryVerify(function() { return shownToolTip() === "Desktop" && shownToolTipItem().opacity === 1 }, 3000)
                // Faded in, the tip stays five seconds: this is just before their end.
                wait(4700)
                compare(shownToolTip(), "Desktop")
                keyClick(Qt.Key_Right)
                compare(page.currentIndex, 1)
                tryVerify(function() { return shownToolTip() === "Sketchpad" }, 3000)
                wait(2000)
                compare(shownToolTip(), "Sketchpad")
            }

            function test_the_pointer_opens_the_menu_by_the_secondary_button_and_by_press_and_hold() {
                var page = openPage([desktop, sketchpad])
                var menu = menuOf(page, 1)
                mouseClick(tile(page, 1), 30, 40, Qt.RightButton)
                tryCompare(menu, "opened", true)
                // The pointer did not have the tile's focus: the menu leaves the focus alone.
                compare(entry(menu, "launchEntry").activeFocus, false)
                menu.close()
                tryCompare(menu, "opened", false)
                mousePress(tile(page, 1), 30, 40)
                tryCompare(menu, "opened", true, 5000)
                mouseRelease(tile(page, 1), 30, 40)
                menu.close()
                wait(200)
                // Neither launched anything.
                compare(stackView.currentItem, page)
                compare(StandInHost.sessionsMade, [])
            }

            function test_with_a_gamepad_the_first_tile_is_selected() {
                SdlGamepadKeyNavigation.connectedGamepads = 1
                var page = openPage([desktop, sketchpad])
                compare(page.currentIndex, 0)
                stackView.pop(StackView.Immediate)
                SdlGamepadKeyNavigation.connectedGamepads = 0
                page = openPage([desktop, sketchpad])
                compare(page.currentIndex, -1)
            }
        }
    }
}

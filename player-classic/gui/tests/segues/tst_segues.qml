import QtQuick
import QtQuick.Controls
import QtTest

import ComputerManager 1.0
import SdlGamepadKeyNavigation 1.0
import SegueStandIns 1.0
import "qrc:/gui"

// The stream and quit pages in a window laid out as the main window is: its tool bar, its page
// stack with a first page beneath them, and its stream error dialog, which ends the program on
// close when told to; here it counts those ends instead.
Item {
    id: root
    width: 200
    height: 200

    ApplicationWindow {
        id: window
        width: 800
        height: 600
        visible: true

        header: ToolBar {
            id: toolBar
            height: 60
        }

        StackView {
            id: stackView
            anchors.fill: parent
            initialItem: Item { id: firstPage }
        }

        ErrorMessageDialog {
            id: streamSegueErrorDialog
            property bool quitAfter: false
            property int programEnds: 0

            onClosed: {
                if (quitAfter) {
                    programEnds++
                }
                text = ""
            }
        }
    }

    Component {
        id: sessionMaker
        StandInSession {}
    }

    TestCase {
        name: "Segues"
        when: windowShown

        readonly property string blocking: "This PC's Internet connection is blocking Farrowick. Streaming over the Internet may not work while connected to this network."

        function init() {
            SdlGamepadKeyNavigation.connectedGamepads = 0
            SdlGamepadKeyNavigation.enable()
            streamSegueErrorDialog.close()
            tryCompare(streamSegueErrorDialog, "visible", false)
            streamSegueErrorDialog.text = ""
            streamSegueErrorDialog.quitAfter = false
            streamSegueErrorDialog.programEnds = 0
            stackView.pop(null, StackView.Immediate)
            window.visible = true
            toolBar.visible = true
        }

        function child(item, name) {
            for (var i = 0; i < item.data.length; i++) {
                var found = item.data[i]
                if (found.objectName === name) {
                    return found
                }
                if (found.data !== undefined) {
                    var deeper = child(found, name)
                    if (deeper !== null) {
                        return deeper
                    }
                }
            }
            return null
        }

        // The visible texts of the window's pop-up layer, where shown tool tips live, with their
        // places in the window.
        function overlayTexts() {
            var found = []
            var walk = function(item) {
                if (!item.visible) {
                    return
                }
                if (item.text !== undefined && item.text !== "" && item.font !== undefined) {
                    var at = item.mapToItem(null, 0, 0)
                    found.push({ text: item.text, y: at.y, height: item.height })
                }
                for (var i = 0; i < item.children.length; i++) {
                    walk(item.children[i])
                }
            }
            walk(window.Overlay.overlay)
            return found
        }

        function newSession(warnings) {
            var session = createTemporaryObject(sessionMaker, root)
            session.launchWarnings = warnings || []
            return session
        }

        function pushStream(session, properties) {
            var props = properties || {}
            props.session = session
            if (props.appName === undefined) {
                props.appName = "Desktop"
            }
            var segue = Qt.createComponent("qrc:/gui/StreamSegue.qml").createObject(stackView, props)
            verify(segue !== null)
            stackView.push(segue, StackView.Immediate)
            return segue
        }

        // Pushed and prepared: the session is started once the loader is done.
        function startedStream(session, properties) {
            var segue = pushStream(session, properties)
            tryCompare(session, "startCalls", 1)
            return segue
        }

        function test_without_warnings_the_session_starts_at_once_with_the_keyboard_hint() {
            var session = newSession()
            var segue = startedStream(session)
            compare(toolBar.visible, false)
            compare(session.initializeCalls, 1)
            compare(session.initializedWith, window)
            compare(child(segue, "stageLabel").text, "Starting Desktop...")
            compare(child(segue, "stageSpinner").visible, true)
            compare(child(segue, "hintText").text, "Tip: Press Ctrl+Alt+Shift+Q to disconnect your session")
            compare(overlayTexts().length, 0)
            // The stream owns the gamepads now.
            compare(SdlGamepadKeyNavigation.enabled, false)
        }

        function test_with_a_gamepad_the_hint_names_its_buttons() {
            SdlGamepadKeyNavigation.connectedGamepads = 1
            var segue = startedStream(newSession())
            compare(child(segue, "hintText").text, "Tip: Press Start+Select+L1+R1 to disconnect your session")
        }

        function test_two_warnings_show_stacked_and_the_session_starts_three_and_a_half_seconds_later() {
            var session = newSession(["Your host is running an old version", "HDR is not supported by this decoder"])
            var pushedAt = Date.now()
            var segue = pushStream(session)
            tryVerify(function() { return overlayTexts().length === 2 })
            var tips = overlayTexts()
            compare(tips[0].text, "Your host is running an old version")
            compare(tips[1].text, "HDR is not supported by this decoder")
            verify(tips[1].y >= tips[0].y + tips[0].height, "the second tool tip lies below the first")
            compare(session.startCalls, 0)
            tryCompare(session, "startCalls", 1, 15000)
            verify(Date.now() - pushedAt >= 3500, "started after " + (Date.now() - pushedAt) + " ms")
            // Both had timed out by then.
            tryVerify(function() { return overlayTexts().length === 0 })
        }

        function test_a_resumed_app_reads_resuming_until_the_first_stage() {
            var session = newSession()
            var segue = startedStream(session, { "appName": "Sketchpad", "isResume": true })
            var label = child(segue, "stageLabel")
            compare(label.text, "Resuming Sketchpad...")
            session.stageStarting("RTSP handshake")
            compare(label.text, "Starting RTSP handshake...")
            // The stage text no longer follows the app's name.
            segue.isResume = false
            compare(label.text, "Starting RTSP handshake...")
        }

        function test_the_connection_hides_the_page_and_the_window() {
            var session = newSession()
            var segue = startedStream(session)
            session.connectionStarted()
            compare(window.visible, false)
            compare(child(segue, "stageSpinner").visible, false)
            compare(child(segue, "stageLabel").visible, false)
            compare(child(segue, "hintText").visible, false)
        }

        function test_stage_failures_and_launch_errors_show_once_the_session_is_over_data() {
            var firewall = "Check your firewall and port forwarding rules for port(s): "
            return [
                { tag: "a failure without ports, test inconclusive", ports: "", result: -1,
                  text: "Starting RTSP handshake failed: Error 11" },
                { tag: "failing ports, nothing blocked", ports: "TCP 48010", result: 0,
                  text: "Starting RTSP handshake failed: Error 11\n\n" + firewall + "TCP 48010" },
                { tag: "failing ports, test inconclusive", ports: "TCP 48010, UDP 48000", result: -1,
                  text: "Starting RTSP handshake failed: Error 11\n\n" + firewall + "TCP 48010, UDP 48000" },
                { tag: "failing ports, blocked", ports: "UDP 47998", result: 4,
                  text: "Starting RTSP handshake failed: Error 11\n\n" + firewall + "UDP 47998\n\n" + blocking },
                { tag: "a later launch error wins", ports: "UDP 47998", result: 4, launchError: "Host returned error: busy",
                  text: "Host returned error: busy\n\n" + blocking },
            ]
        }

        function test_stage_failures_and_launch_errors_show_once_the_session_is_over(row) {
            var session = newSession()
            startedStream(session)
            session.connectionStarted()
            session.stageFailed("RTSP handshake", 11, row.ports)
            if (row.launchError) {
                session.displayLaunchError(row.launchError)
            }
            // Not before the session is over.
            compare(streamSegueErrorDialog.opened, false)
            compare(window.visible, false)
            session.sessionFinished(row.result)
            compare(window.visible, true)
            compare(stackView.depth, 1)
            compare(stackView.currentItem, firstPage)
            compare(SdlGamepadKeyNavigation.enabled, true)
            compare(toolBar.visible, true)
            tryCompare(streamSegueErrorDialog, "opened", true)
            compare(streamSegueErrorDialog.text, row.text)
            compare(streamSegueErrorDialog.quitAfter, false)
        }

        function test_blocked_ports_without_an_error_show_nothing() {
            var session = newSession()
            startedStream(session)
            session.connectionStarted()
            session.sessionFinished(4)
            compare(window.visible, true)
            compare(stackView.depth, 1)
            compare(streamSegueErrorDialog.text, "")
            wait(100)
            compare(streamSegueErrorDialog.visible, false)
        }

        function test_a_failed_initialization_ends_as_a_session_with_result_zero() {
            var session = newSession(["never shown"])
            session.initializeResult = false
            session.initializeError = "Your selection of video decoder is not supported"
            var segue = pushStream(session)
            tryCompare(streamSegueErrorDialog, "opened", true)
            compare(streamSegueErrorDialog.text, "Your selection of video decoder is not supported")
            compare(session.startCalls, 0)
            // No tool tip for the warning of a session that never starts.
            verify(overlayTexts().every(function(shown) { return shown.text !== "never shown" }))
            compare(stackView.depth, 1)
            compare(segue.session, null)
            compare(SdlGamepadKeyNavigation.enabled, true)
        }

        function test_a_command_line_stream_with_an_error_keeps_the_program_until_the_dialog_closes() {
            var session = newSession()
            startedStream(session, { "quitAfter": true })
            session.connectionStarted()
            session.displayLaunchError("Connection terminated")
            session.sessionFinished(-1)
            // The window comes back with the dialog; the page stays.
            compare(window.visible, true)
            compare(stackView.depth, 2)
            tryCompare(streamSegueErrorDialog, "opened", true)
            compare(streamSegueErrorDialog.quitAfter, true)
            compare(streamSegueErrorDialog.programEnds, 0)
            streamSegueErrorDialog.close()
            tryCompare(streamSegueErrorDialog, "programEnds", 1)
        }

        function test_the_session_is_released_when_ready_for_deletion() {
            var session = newSession()
            var segue = startedStream(session)
            session.sessionFinished(0)
            session.readyForDeletion()
            compare(segue.session, null)
        }

        function test_a_quit_at_the_end_replaces_the_page_at_once_and_the_end_pops_it() {
            var session = newSession()
            var segue = startedStream(session, { "appName": "Sketchpad" })
            session.connectionStarted()
            session.quitStarting()
            // Without a transition: the quit page is in place at once.
            compare(stackView.busy, false)
            compare(stackView.depth, 2)
            var quitSegue = stackView.currentItem
            verify(quitSegue !== segue)
            compare(quitSegue.appName, "Sketchpad")
            compare(child(quitSegue, "stageLabel").text, "Quitting Sketchpad...")
            compare(window.visible, true)
            session.sessionFinished(0)
            tryCompare(stackView, "busy", false)
            compare(stackView.depth, 1)
            compare(stackView.currentItem, firstPage)
            compare(streamSegueErrorDialog.visible, false)
        }

        function pushQuit(properties) {
            var segue = Qt.createComponent("qrc:/gui/QuitSegue.qml").createObject(stackView, properties)
            verify(segue !== null)
            stackView.push(segue, StackView.Immediate)
            return segue
        }

        function test_a_quit_that_succeeds_hands_its_place_to_the_next_stream() {
            var calls = 0
            var next = newSession()
            var quitSegue = pushQuit({ "appName": "Desktop", "quitRunningAppFn": function() { calls++ },
                                       "nextSession": next, "nextAppName": "Sketchpad" })
            compare(calls, 1)
            compare(toolBar.visible, false)
            compare(child(quitSegue, "stageLabel").text, "Quitting Desktop...")
            ComputerManager.quitAppCompleted(undefined)
            tryCompare(next, "startCalls", 1)
            var streamSegue = stackView.currentItem
            verify(streamSegue !== quitSegue)
            compare(stackView.depth, 2)
            compare(streamSegue.appName, "Sketchpad")
            compare(streamSegue.session, next)
            compare(streamSegue.isResume, false)
            compare(streamSegue.quitAfter, false)
            // Going back from the stream lands on the first page, not on the quit page.
            next.sessionFinished(0)
            tryCompare(stackView, "busy", false)
            compare(stackView.currentItem, firstPage)
            // The quit page no longer listens.
            ComputerManager.quitAppCompleted("late")
            compare(child(quitSegue, "errorDialog").visible, false)
        }

        function test_a_quit_that_fails_shows_its_error_and_leaves_the_stack() {
            var quitSegue = pushQuit({ "appName": "Desktop", "quitRunningAppFn": function() {} })
            ComputerManager.quitAppCompleted("The host did not quit the app")
            var dialog = child(quitSegue, "errorDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.text, "The host did not quit the app")
            tryCompare(stackView, "busy", false)
            compare(stackView.depth, 1)
            compare(toolBar.visible, true)
            dialog.close()
        }

        function test_a_quit_without_a_next_session_pops_itself() {
            var quitSegue = pushQuit({ "appName": "Desktop", "quitRunningAppFn": function() {} })
            ComputerManager.quitAppCompleted(undefined)
            tryCompare(stackView, "busy", false)
            compare(stackView.depth, 1)
            compare(child(quitSegue, "errorDialog").visible, false)
        }
    }
}

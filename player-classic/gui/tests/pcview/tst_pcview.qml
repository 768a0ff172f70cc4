import QtQuick
import QtQuick.Controls
import QtTest

import ComputerManager 1.0
import SdlGamepadKeyNavigation 1.0
import StreamingPreferences 1.0
import PcViewStandIns 1.0

import "qrc:/gui"

// The hosts page over stand-in hosts: the first tile highlighted for gamepad users only, the
// state over each tile's icon, a host whose version is not supported, pairing that goes on
// after its dialog was cancelled, the network test's waiting text and outcome, and the add
// reports that reach the page only while it is the active page.
Item {
    id: root
    width: 1280
    height: 700

    StackView {
        id: stackView
        anchors.fill: parent
    }

    Component {
        id: pcViewComponent
        PcView {}
    }

    Component {
        id: otherPage
        Item { objectName: "Other" }
    }

    function host(name, values) {
        var h = { name: name, online: true, paired: true, busy: false, wakeable: false, statusUnknown: false,
                  serverSupported: true, details: "Name: " + name }
        for (var key in values) {
            h[key] = values[key]
        }
        return h
    }

    TestCase {
        name: "PcView"
        when: windowShown

        property var page: null

        function findObject(at, name, depth) {
            if (!at || depth > 5) {
                return null
            }
            if (at.objectName === name) {
                return at
            }
            var lists = [at.data, at.children, at.contentItem ? at.contentItem.data : null]
            for (var l = 0; l < lists.length; l++) {
                if (!lists[l]) {
                    continue
                }
                for (var i = 0; i < lists[l].length; i++) {
                    var found = findObject(lists[l][i], name, depth + 1)
                    if (found) {
                        return found
                    }
                }
            }
            return null
        }

        function dialog(name) {
            var found = findObject(page, name, 0)
            verify(found !== null, name)
            return found
        }

        function open(hosts, gamepads) {
            SdlGamepadKeyNavigation.connectedGamepads = gamepads === undefined ? 0 : gamepads
            StandInHosts.reset(hosts)
            page = stackView.push(pcViewComponent)
            tryVerify(function() { return page.StackView.status === StackView.Active })
            tryCompare(page, "count", hosts.length)
        }

        function cleanup() {
            for (var name of ["errorDialog", "pairDialog", "testConnectionDialog"]) {
                var d = findObject(page, name, 0)
                if (d) {
                    d.close()
                    tryCompare(d, "visible", false)
                }
            }
            // The model belongs to the page's parent and would outlive the page.
            if (page && page.computerModel) {
                page.computerModel.destroy()
            }
            stackView.clear()
            page = null
            StreamingPreferences.enableMdns = true
        }

        function test_gamepad_users_start_on_the_first_tile_data() {
            return [
                { tag: "no gamepad", gamepads: 0, index: -1 },
                { tag: "a gamepad", gamepads: 1, index: 0 },
            ]
        }

        function test_gamepad_users_start_on_the_first_tile(data) {
            open([host("Alpha"), host("Beta")], data.gamepads)
            compare(page.currentIndex, data.index)
            for (var i = 0; i < page.count; i++) {
                compare(page.itemAtIndex(i).highlighted, i === data.index, "tile " + i)
            }
            compare(StandInHosts.calls, ["initialize"])
        }

        function test_state_over_the_icon_data() {
            return [
                { tag: "not yet polled", values: { online: false, paired: false, statusUnknown: true }, spinner: true, icon: "" },
                { tag: "offline", values: { online: false }, spinner: false, icon: "qrc:/res/warning_FILL1_wght300_GRAD200_opsz24.svg" },
                { tag: "online, not paired", values: { paired: false }, spinner: false, icon: "qrc:/res/baseline-lock-24px.svg" },
                { tag: "online and paired", values: {}, spinner: false, icon: "" },
            ]
        }

        function test_state_over_the_icon(data) {
            open([host("Alpha", data.values)])
            var tile = page.itemAtIndex(0)
            compare(findChild(tile, "statusSpinner").visible, data.spinner)
            var icon = findChild(tile, data.values.online === false ? "offlineIcon" : "lockIcon")
            compare(icon.visible, data.icon !== "")
            if (data.icon !== "") {
                compare(icon.source.toString(), data.icon)
            }
        }

        function test_an_unsupported_host_shows_the_version_error_and_never_pairs_data() {
            return [ { tag: "paired", paired: true }, { tag: "not paired", paired: false } ]
        }

        function test_an_unsupported_host_shows_the_version_error_and_never_pairs(data) {
            open([host("Alpha", { serverSupported: false, paired: data.paired })])
            mouseClick(page.itemAtIndex(0))
            var error = dialog("errorDialog")
            tryCompare(error, "opened", true)
            compare(error.text, "The version of the host software on Alpha is not supported by this build of Farrowick. You must update Farrowick to stream from Alpha.")
            compare(error.helpText, "")
            compare(StandInHosts.calls, ["initialize"])
            compare(stackView.depth, 1)
        }

        function test_a_cancelled_pairing_still_reports_its_outcome() {
            open([host("Alpha", { paired: false })])
            mouseClick(page.itemAtIndex(0))
            var pairing = dialog("pairDialog")
            tryCompare(pairing, "opened", true)
            compare(StandInHosts.calls, ["initialize", "pair 0 4071"])
            verify(pairing.text.indexOf("Please enter 4071 on your host PC.") === 0, pairing.text)
            keyClick(Qt.Key_Escape)
            tryCompare(pairing, "visible", false)

            StandInHosts.completePairing("The PIN from the PC didn't match. Please try again.")
            var error = dialog("errorDialog")
            tryCompare(error, "opened", true)
            compare(error.text, "The PIN from the PC didn't match. Please try again.")
            compare(error.helpText, "")
            error.close()
            tryCompare(error, "visible", false)

            // Success closes the dialog and shows nothing more.
            mouseClick(page.itemAtIndex(0))
            tryCompare(pairing, "opened", true)
            StandInHosts.completePairing(undefined)
            tryCompare(pairing, "visible", false)
            wait(100)
            compare(error.visible, false)
        }

        function test_the_network_test_waits_then_shows_its_outcome() {
            open([host("Alpha", { online: false })])
            page.currentIndex = 0
            page.forceActiveFocus()
            tryVerify(function() { return page.itemAtIndex(0).pcContextMenu !== null })
            tryVerify(function() { return page.itemAtIndex(0).activeFocus })
            keyClick(Qt.Key_Menu)
            var menu = page.itemAtIndex(0).pcContextMenu
            tryCompare(menu, "opened", true)
            // The status line is disabled and there is nothing to wake: the test has the focus.
            tryVerify(function() { return menu.itemAt(3).activeFocus })
            compare(menu.itemAt(3).text, "Test Network")
            keyClick(Qt.Key_Return)
            var test = dialog("testConnectionDialog")
            tryCompare(test, "opened", true)
            compare(StandInHosts.calls, ["initialize", "test 0"])
            compare(test.text, "Farrowick is testing your network connection to determine if any required ports are blocked.\n\nThis may take a few seconds…")
            compare(test.showSpinner, true)

            StandInHosts.completeConnectionTest(3, "TCP 47984\nTCP 47989")
            compare(test.text, "Your PC's current network connection seems to be blocking Farrowick. Streaming over the Internet may not work while connected to this network.\n\nThe following network ports were blocked:\nTCP 47984\nTCP 47989")
            compare(test.imageSrc.toString(), "qrc:/res/baseline-error_outline-24px.svg")
            compare(test.showSpinner, false)

            // A late outcome only updates the closed dialog.
            test.close()
            tryCompare(test, "visible", false)
            StandInHosts.completeConnectionTest(0, "")
            compare(test.imageSrc.toString(), "qrc:/res/baseline-check_circle_outline-24px.svg")
            wait(100)
            compare(test.visible, false)
        }

        function test_add_reports_reach_only_the_active_page_data() {
            return [
                { tag: "success", success: true, blocking: false, text: "", help: "" },
                { tag: "failure", success: false, blocking: false, text: "Unable to connect to the specified PC.",
                  help: "Click the Help button for possible solutions." },
                { tag: "failure with blocking", success: false, blocking: true,
                  text: "Unable to connect to the specified PC.\n\nThis PC's Internet connection is blocking Farrowick. Streaming over the Internet may not work while connected to this network.",
                  help: "" },
            ]
        }

        function test_add_reports_reach_only_the_active_page(data) {
            open([])
            var error = dialog("errorDialog")
            // Under another page nothing is shown.
            stackView.push(otherPage)
            tryCompare(page.StackView, "status", StackView.Inactive)
            ComputerManager.computerAddCompleted(data.success, data.blocking)
            wait(100)
            compare(error.visible, false)
            stackView.pop()
            tryCompare(page.StackView, "status", StackView.Active)

            ComputerManager.computerAddCompleted(data.success, data.blocking)
            if (data.success) {
                wait(100)
                compare(error.visible, false)
            } else {
                tryCompare(error, "opened", true)
                compare(error.text, data.text)
                compare(error.helpText, data.help)
            }
        }

        function test_the_empty_grid_names_discovery_data() {
            return [
                { tag: "discovery on", mdns: true, text: "Searching for compatible hosts on your local network..." },
                { tag: "discovery off", mdns: false, text: "Automatic PC discovery is disabled. Add your PC manually." },
            ]
        }

        function test_the_empty_grid_names_discovery(data) {
            StreamingPreferences.enableMdns = data.mdns
            open([])
            var label = findObject(page, "searchLabel", 0)
            verify(label !== null)
            compare(label.text, data.text)
            verify(label.visible)
            compare(label.parent.children[0].visible, data.mdns)
            compare(label.parent.children[0].running, data.mdns)
        }

        // The tool tip the window shows, "" while none is.
        function shownToolTip() {
            var shown = stackView.Overlay.overlay.children
            for (var i = 0; i < shown.length; i++) {
                var content = shown[i].contentItem
                if (shown[i].visible && shown[i].opacity === 1 && content && content.text !== undefined) {
                    return content.text
                }
            }
            return ""
        }

        // A tile selected in the last moments of the tool tip before names its host for a tool
        // tip's whole time, not for what was left of the other's.
        function test_each_selected_tile_names_its_cut_off_host_for_the_tool_tips_whole_time() {
            var first = "The first host of this grid, whose name is far too long for its tile"
            var second = "The second host of this grid, whose name is far too long for its tile"
            open([host(first), host(second)], 1)
            page.forceActiveFocus()
            tryCompare(page.itemAtIndex(0), "highlighted", true)
            verify(findChild(page.itemAtIndex(0), "pcName").truncated)
            tryVerify(function() { return shownToolTip() === first }, 3000)
            // Faded in, the tip stays five seconds: this is just before their end.
            wait(4700)
            compare(shownToolTip(), first)
            keyClick(Qt.Key_Right)
            compare(page.currentIndex, 1)
            tryVerify(function() { return shownToolTip() === second }, 3000)
            wait(2000)
            compare(shownToolTip(), second)
        }
    }
}

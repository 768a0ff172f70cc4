import QtQuick
import QtQuick.Controls
import QtTest

import ComputerManager 1.0
import SdlGamepadKeyNavigation 1.0
import SettingsStore 1.0
import StreamingPreferences 1.0
import SystemProperties 1.0
import "qrc:/gui"

// The settings page in a window laid out as the main window is: a tool bar with a button, the
// page stack over a first page, and the two window properties the page sets and reads.
Item {
    id: root
    width: 200
    height: 200

    ApplicationWindow {
        id: window
        width: 1000
        height: 700
        visible: true

        property bool pollingActive: false
        property bool clearOnBack: false

        header: ToolBar {
            height: 60
            ToolButton {
                id: toolBarButton
                text: "tool"
                focusPolicy: Qt.StrongFocus
            }
        }

        StackView {
            id: stackView
            anchors.fill: parent
            initialItem: Item { id: firstPage }
            // As the main window's stack: the new page takes the focus.
            onCurrentItemChanged: {
                if (currentItem) {
                    currentItem.forceActiveFocus()
                }
            }
        }

    Loader {
        id: pageLoader
        active: false
        width: 600
        height: 400
        source: "qrc:/gui/SettingsView.qml"
    }

    SignalSpy { id: languageSpy; signalName: "languageChanged" }

    // Inside the window, so that its key presses go to this window.
    TestCase {
        name: "SettingsView"
        when: windowShown

        property var page: null

        function init() {
            SdlGamepadKeyNavigation.connectedGamepads = 0
            SdlGamepadKeyNavigation.clear()
            ComputerManager.clear()
            SystemProperties.setDisplays([])
            SystemProperties.maximumResolution = Qt.size(0, 0)
            SystemProperties.hasDesktopEnvironment = true
            SystemProperties.rendererAlwaysFullScreen = false
            SystemProperties.supportsHdr = true
            window.height = 700
            window.pollingActive = false
            window.clearOnBack = false
            StreamingPreferences.width = 1920
            StreamingPreferences.height = 1080
            StreamingPreferences.fps = 60
            StreamingPreferences.enableYUV444 = false
            StreamingPreferences.unlockBitrate = false
            StreamingPreferences.autoAdjustBitrate = true
            StreamingPreferences.bitrateKbps = StreamingPreferences.getDefaultBitrate(1920, 1080, 60, false)
            StreamingPreferences.language = StreamingPreferences.LANG_AUTO
            StreamingPreferences.windowMode = StreamingPreferences.WM_FULLSCREEN_DESKTOP
            StreamingPreferences.captureSysKeysMode = StreamingPreferences.CSK_OFF
            StreamingPreferences.enableVsync = true
            StreamingPreferences.framePacing = true
            StreamingPreferences.enableMdns = true
            languageSpy.clear()
            // Key presses and the focus go to the active window.
            window.requestActivate()
            tryVerify(function() { return window.active })
        }

        function cleanup() {
            stackView.pop(null, StackView.Immediate)
            page = null
        }

        function open() {
            page = stackView.push("qrc:/gui/SettingsView.qml")
            verify(page !== null)
            tryCompare(stackView, "busy", false)
            languageSpy.target = page
            return page
        }

        // The first item under `item` (items, their data, and pop-ups' contents) that passes.
        function find(item, test) {
            if (item === null || item === undefined) {
                return null
            }
            if (test(item)) {
                return item
            }
            var kids = []
            var own = item.data !== undefined ? item.data : item.contentChildren
            if (own !== undefined) {
                for (var i = 0; i < own.length; i++) {
                    kids.push(own[i])
                }
            }
            for (var k = 0; k < kids.length; k++) {
                var found = find(kids[k], test)
                if (found !== null) {
                    return found
                }
            }
            return null
        }

        function named(name) {
            var found = find(page, function(it) { return it.objectName === name })
            verify(found !== null, name)
            return found
        }

        function checkBox(text) {
            var found = find(page, function(it) { return it instanceof CheckBox && it.text === text })
            verify(found !== null, text)
            return found
        }

        function texts(box) {
            var all = []
            for (var i = 0; i < box.count; i++) {
                all.push(box.textAt(i))
            }
            return all
        }

        function choose(box, index) {
            box.currentIndex = index
            box.activated(index)
        }

        function chooseText(box, text) {
            var index = box.find(text)
            verify(index >= 0, text + " in " + JSON.stringify(texts(box)))
            choose(box, index)
        }

        function okButton(dialog) {
            return dialog.standardButton(Dialog.Ok)
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            for (var i = 0; i < text.length; i++) {
                keyClick(text[i])
            }
        }

        // Entering the page asks for Tab navigation; leaving it hands the arrows back and
        // writes the store, as destroying it does.
        function test_lifecycle() {
            open()
            compare(SdlGamepadKeyNavigation.uiNavModes, [true])
            verify(!named("resolutionComboBox").activeFocus)
            // Tab leads from the page past the tool bar into the first control, then on.
            verify(page.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(toolBarButton.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(named("resolutionComboBox").activeFocus)
            keyClick(Qt.Key_Tab)
            verify(named("fpsComboBox").activeFocus)

            StreamingPreferences.quitAppAfter = !StreamingPreferences.quitAppAfter
            var wanted = StreamingPreferences.quitAppAfter
            stackView.pop(StackView.Immediate)
            compare(SdlGamepadKeyNavigation.uiNavModes, [true, false])
            compare(SettingsStore.value("quitAppAfter") === true || SettingsStore.value("quitAppAfter") === "true", wanted)

            // With a gamepad, the first control has the focus with its frame.
            SdlGamepadKeyNavigation.connectedGamepads = 1
            SdlGamepadKeyNavigation.clear()
            open()
            tryVerify(function() { return named("resolutionComboBox").activeFocus })
            compare(named("resolutionComboBox").focusReason, Qt.TabFocusReason)

            // Destroyed without leaving the stack first, as when the application closes.
            stackView.pop(StackView.Immediate)
            SettingsStore.remove("gameopts")
            SdlGamepadKeyNavigation.clear()
            pageLoader.active = true
            tryVerify(function() { return pageLoader.status === Loader.Ready })
            compare(SettingsStore.value("gameopts"), undefined)
            pageLoader.active = false
            verify(SettingsStore.value("gameopts") !== undefined)
            compare(SdlGamepadKeyNavigation.uiNavModes, [])
        }

        function test_resolution_list_data() {
            return [
                { tag: "no display", displays: [], maximum: Qt.size(0, 0), stored: [1920, 1080],
                  entries: ["720p", "1080p", "1440p", "4K", "Custom"], selected: "1080p" },
                { tag: "display equal to 1440p", displays: [{ width: 2560, height: 1440, safeWidth: 2560, safeHeight: 1440, rate: 60 }],
                  maximum: Qt.size(0, 0), stored: [1920, 1080],
                  entries: ["720p", "1080p", "1440p", "4K", "Custom"], selected: "1080p" },
                { tag: "notched display", displays: [{ width: 3024, height: 1964, safeWidth: 3024, safeHeight: 1890, rate: 120 }],
                  maximum: Qt.size(0, 0), stored: [1920, 1080],
                  entries: ["720p", "1080p", "1440p", "Native (Excluding Notch) (3024x1890)", "Native (3024x1964)", "4K", "Custom"],
                  selected: "1080p" },
                { tag: "smaller than every fixed entry", displays: [{ width: 1024, height: 600, safeWidth: 1024, safeHeight: 600, rate: 60 }],
                  maximum: Qt.size(0, 0), stored: [1024, 600],
                  entries: ["Native (1024x600)", "720p", "1080p", "1440p", "4K", "Custom"], selected: "Native (1024x600)" },
                { tag: "two displays", displays: [{ width: 1600, height: 1000, safeWidth: 1600, safeHeight: 1000, rate: 60 },
                                                  { width: 5120, height: 2880, safeWidth: 5120, safeHeight: 2880, rate: 60 }],
                  maximum: Qt.size(0, 0), stored: [1920, 1080],
                  entries: ["720p", "Native (1600x1000)", "1080p", "1440p", "4K", "Native (5120x2880)", "Custom"], selected: "1080p" },
                { tag: "no decoder found", displays: [], maximum: Qt.size(-1, -1), stored: [1920, 1080],
                  entries: ["720p", "1080p", "1440p", "4K", "Custom"], selected: "1080p" },
                { tag: "decoder maximum 1080p", displays: [{ width: 3024, height: 1964, safeWidth: 3024, safeHeight: 1890, rate: 60 }],
                  maximum: Qt.size(1920, 1080), stored: [3840, 2160],
                  entries: ["720p", "1080p", "Custom (3840x2160)"], selected: "Custom (3840x2160)" },
            ]
        }

        function test_resolution_list(data) {
            SystemProperties.setDisplays(data.displays)
            SystemProperties.maximumResolution = data.maximum
            StreamingPreferences.width = data.stored[0]
            StreamingPreferences.height = data.stored[1]
            var refreshes = SystemProperties.displayRefreshes
            open()
            compare(SystemProperties.displayRefreshes, refreshes + 1)
            var box = named("resolutionComboBox")
            compare(texts(box), data.entries)
            compare(box.currentText, data.selected)
            compare(box.lastIndexValue, box.currentIndex)
        }

        function test_frame_rate_list_data() {
            return [
                { tag: "no display", displays: [], stored: 60, entries: ["30 FPS", "60 FPS", "Custom"], selected: "60 FPS" },
                { tag: "120 Hz", displays: [{ width: 1920, height: 1080, safeWidth: 1920, safeHeight: 1080, rate: 120 }],
                  stored: 60, entries: ["30 FPS", "60 FPS", "120 FPS", "Custom"], selected: "60 FPS" },
                { tag: "rates between and repeated", displays: [{ width: 1920, height: 1080, safeWidth: 1920, safeHeight: 1080, rate: 144 },
                                                                { width: 1920, height: 1080, safeWidth: 1920, safeHeight: 1080, rate: 50 },
                                                                { width: 1920, height: 1080, safeWidth: 1920, safeHeight: 1080, rate: 60 }],
                  stored: 50, entries: ["30 FPS", "50 FPS", "60 FPS", "144 FPS", "Custom"], selected: "50 FPS" },
                { tag: "stored rate not offered", displays: [], stored: 90,
                  entries: ["30 FPS", "60 FPS", "Custom (90 FPS)"], selected: "Custom (90 FPS)" },
            ]
        }

        function test_frame_rate_list(data) {
            SystemProperties.setDisplays(data.displays)
            StreamingPreferences.fps = data.stored
            open()
            var box = named("fpsComboBox")
            compare(texts(box), data.entries)
            compare(box.currentText, data.selected)

            // A language change builds the list again without a second custom entry.
            chooseText(named("languageComboBox"), "Deutsch")
            compare(languageSpy.count, 1)
            compare(texts(box), data.entries)
            compare(box.currentText, data.selected)
        }

        // Frame rate, size and chroma follow the default bitrate until the user moves the
        // slider; "Use Default" brings the rule back.
        function test_bitrate_rule() {
            SystemProperties.setDisplays([{ width: 1920, height: 1080, safeWidth: 1920, safeHeight: 1080, rate: 120 }])
            open()
            var fps = named("fpsComboBox")
            var resolution = named("resolutionComboBox")
            var slider = named("bitrateSlider")
            var reset = named("resetBitrateButton")
            verify(!reset.visible)

            chooseText(fps, "120 FPS")
            compare(StreamingPreferences.fps, 120)
            var at120 = StreamingPreferences.getDefaultBitrate(1920, 1080, 120, false)
            compare(StreamingPreferences.bitrateKbps, at120)
            compare(slider.value, at120)
            verify(!reset.visible)

            var yuv = checkBox("Enable YUV 4:4:4")
            mouseClick(yuv)
            compare(StreamingPreferences.enableYUV444, true)
            compare(StreamingPreferences.bitrateKbps, StreamingPreferences.getDefaultBitrate(1920, 1080, 120, true))
            mouseClick(yuv)
            compare(StreamingPreferences.bitrateKbps, at120)

            // The user's own bitrate.
            slider.forceActiveFocus()
            // Clicks further down go where the controls are once the page stops scrolling.
            tryVerify(function() { return !page.autoScrolling })
            keyClick(Qt.Key_Left)
            compare(StreamingPreferences.autoAdjustBitrate, false)
            compare(StreamingPreferences.bitrateKbps, at120 - 500)
            tryVerify(function() { return reset.visible })
            compare(reset.text, "Use Default (" + (at120 / 1000) + " Mbps)")

            chooseText(resolution, "720p")
            compare(StreamingPreferences.width, 1280)
            compare(StreamingPreferences.bitrateKbps, at120 - 500)
            compare(slider.value, at120 - 500)

            var at720 = StreamingPreferences.getDefaultBitrate(1280, 720, 120, false)
            compare(reset.text, "Use Default (" + (at720 / 1000) + " Mbps)")
            mouseClick(reset)
            compare(StreamingPreferences.bitrateKbps, at720)
            compare(StreamingPreferences.autoAdjustBitrate, true)
            compare(slider.value, at720)
            tryVerify(function() { return !reset.visible })

            // Choosing the entry already applied changes nothing.
            StreamingPreferences.bitrateKbps = 12345
            chooseText(resolution, "720p")
            compare(StreamingPreferences.bitrateKbps, 12345)
        }

        function test_bitrate_label_and_unlock() {
            StreamingPreferences.unlockBitrate = true
            StreamingPreferences.bitrateKbps = 300000
            StreamingPreferences.autoAdjustBitrate = false
            open()
            var slider = named("bitrateSlider")
            compare(slider.to, 500000)
            compare(slider.value, 300000)
            verify(find(page, function(it) { return it.text === "Video bitrate: 300 Mbps" }) !== null)

            mouseClick(checkBox("Unlock bitrate limit (Experimental)"))
            compare(StreamingPreferences.unlockBitrate, false)
            compare(slider.to, 150000)
            compare(StreamingPreferences.bitrateKbps, 150000)
            compare(slider.value, 150000)
            verify(find(page, function(it) { return it.text === "Video bitrate: 150 Mbps" }) !== null)
        }

        function test_custom_resolution_fields_data() {
            return [
                { tag: "empty", width: "", height: "", ok: false },
                { tag: "width only", width: "1000", height: "", ok: false },
                { tag: "below the lowest", width: "255", height: "700", ok: false },
                { tag: "lowest", width: "256", height: "256", ok: true },
                { tag: "highest", width: "8192", height: "8192", ok: true },
                { tag: "too short to judge", width: "10", height: "700", ok: false },
            ]
        }

        // OK follows the fields; Cancel, Escape and an accept with bad input all go back to the
        // entry applied before.
        function test_custom_resolution_fields(data) {
            open()
            var box = named("resolutionComboBox")
            var dialog = named("customResolutionDialog")
            var before = box.currentIndex
            choose(box, box.count - 1)
            tryCompare(dialog, "opened", true)
            var widthField = find(dialog, function(it) { return it.objectName === "customWidthField" })
            var heightField = find(dialog, function(it) { return it.objectName === "customHeightField" })
            verify(widthField.activeFocus)
            compare(widthField.placeholderText, "")
            compare(okButton(dialog).enabled, false)
            typeInto(widthField, data.width)
            typeInto(heightField, data.height)
            compare(okButton(dialog).enabled, data.ok)

            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false)
            if (data.ok) {
                compare(StreamingPreferences.width, parseInt(data.width))
                compare(StreamingPreferences.height, parseInt(data.height))
                compare(box.currentText, "Custom (" + data.width + "x" + data.height + ")")
                compare(box.lastIndexValue, box.count - 1)
            } else {
                compare(box.currentIndex, before)
                compare(StreamingPreferences.width, 1920)
                compare(StreamingPreferences.height, 1080)
            }
            // Closing cleared the fields.
            compare(widthField.text, "")
            compare(heightField.text, "")
        }

        // A Tab while a custom entry's dialog still opens moves on from its first field (past OK,
        // which waits for an entry from the start), and the end of the opening leaves the focus
        // where the Tab put it; opened again, the dialog starts at its first field.
        function test_tab_while_a_custom_dialog_opens_data() {
            return [
                { tag: "resolution", box: "resolutionComboBox", dialog: "customResolutionDialog",
                  first: "customWidthField", next: "customHeightField" },
                { tag: "frame rate", box: "fpsComboBox", dialog: "customFpsDialog", first: "customFpsField", next: "" },
            ]
        }

        function test_tab_while_a_custom_dialog_opens(data) {
            open()
            var box = named(data.box)
            var dialog = named(data.dialog)
            var first = find(dialog, function(it) { return it.objectName === data.first })
            choose(box, box.count - 1)
            verify(first.activeFocus)
            compare(okButton(dialog).enabled, false, "nothing entered yet")
            verify(!dialog.opened, "the opening is still under way")
            keyClick(Qt.Key_Tab)
            verify(!first.activeFocus)
            var moved = window.activeFocusItem
            if (data.next) {
                compare(moved.objectName, data.next)
            }
            tryCompare(dialog, "opened", true)
            compare(window.activeFocusItem, moved)

            dialog.reject()
            tryCompare(dialog, "visible", false)
            choose(box, box.count - 1)
            verify(first.activeFocus)
            tryCompare(dialog, "opened", true)
            verify(first.activeFocus)
            dialog.reject()
            tryCompare(dialog, "visible", false)
        }

        function test_custom_resolution_cancel_and_placeholders() {
            StreamingPreferences.width = 1000
            StreamingPreferences.height = 700
            open()
            var box = named("resolutionComboBox")
            var dialog = named("customResolutionDialog")
            compare(box.currentText, "Custom (1000x700)")

            chooseText(box, "720p")
            compare(StreamingPreferences.width, 1280)
            var applied = box.currentIndex

            // Cancel and Escape restore the entry applied before.
            var closers = [function() { dialog.reject() }, function() { keyClick(Qt.Key_Escape) }]
            for (var i = 0; i < closers.length; i++) {
                choose(box, box.count - 1)
                tryCompare(dialog, "opened", true)
                closers[i]()
                tryCompare(dialog, "visible", false)
                compare(box.currentIndex, applied)
                compare(StreamingPreferences.width, 1280)
            }

            // The custom entry's own sizes stand in for empty fields.
            choose(box, box.count - 1)
            tryCompare(dialog, "opened", true)
            var widthField = find(dialog, function(it) { return it.objectName === "customWidthField" })
            compare(widthField.placeholderText, "1000")
            compare(okButton(dialog).enabled, true)
            mouseClick(okButton(dialog))
            tryCompare(dialog, "visible", false)
            compare(StreamingPreferences.width, 1000)
            compare(StreamingPreferences.height, 700)
            compare(box.currentText, "Custom (1000x700)")
        }

        function test_custom_frame_rate_data() {
            return [
                { tag: "below the lowest", typed: "9", ok: false },
                { tag: "lowest", typed: "10", ok: true, fps: 10 },
                { tag: "highest", typed: "9999", ok: true, fps: 9999 },
                { tag: "at most four digits", typed: "12345", ok: true, fps: 1234 },
            ]
        }

        function test_custom_frame_rate(data) {
            open()
            var box = named("fpsComboBox")
            var dialog = named("customFpsDialog")
            var before = box.currentIndex
            choose(box, box.count - 1)
            tryCompare(dialog, "opened", true)
            var field = find(dialog, function(it) { return it.objectName === "customFpsField" })
            verify(field.activeFocus)
            compare(okButton(dialog).enabled, false)
            typeInto(field, data.typed)
            compare(okButton(dialog).enabled, data.ok)
            keyClick(Qt.Key_Enter)
            tryCompare(dialog, "visible", false)
            if (data.ok) {
                compare(StreamingPreferences.fps, data.fps)
                compare(box.currentText, "Custom (" + data.fps + " FPS)")
                // The slider stops at its top.
                compare(StreamingPreferences.bitrateKbps, Math.min(StreamingPreferences.getDefaultBitrate(1920, 1080, data.fps, false), 150000))
            } else {
                compare(box.currentIndex, before)
                compare(StreamingPreferences.fps, 60)
            }
        }

        // The focused control is scrolled into view with a margin; items outside the page's
        // content never scroll it.
        function test_focus_scrolls_into_view() {
            window.height = 400
            open()
            compare(page.contentY, 0)
            var bottomCheck = checkBox("Show performance stats while streaming")
            verify(page.contentHeight > page.height)

            bottomCheck.forceActiveFocus(Qt.TabFocusReason)
            var bottom = bottomCheck.mapToItem(page.contentItem, 0, 0).y + bottomCheck.height
            var expected = Math.min(bottom + 50 - page.height, page.contentHeight - page.height)
            tryCompare(page, "contentY", expected)

            // Above the visible area: back up to the margin above it, not past the top.
            var resolution = named("resolutionComboBox")
            resolution.forceActiveFocus(Qt.TabFocusReason)
            tryCompare(page, "contentY", Math.max(resolution.mapToItem(page.contentItem, 0, 0).y - 50, 0))

            var middle = checkBox("Use touchscreen as a virtual trackpad")
            middle.forceActiveFocus(Qt.TabFocusReason)
            var top = middle.mapToItem(page.contentItem, 0, 0).y
            tryVerify(function() { return top + middle.height + 50 <= page.contentY + page.height + 0.5 })
            var settled = page.contentY

            // A control already in view, and the tool bar, leave the page where it is.
            var near = checkBox("Swap left and right mouse buttons")
            near.forceActiveFocus(Qt.TabFocusReason)
            toolBarButton.forceActiveFocus(Qt.TabFocusReason)
            wait(200)
            compare(page.contentY, settled)

            // A control the mouse presses inside the margin stays under the pointer, so the
            // release lands on it too.
            var nearTop = near.mapToItem(page.contentItem, 0, 0).y
            page.contentY = nearTop + near.height + 20 - page.height
            var shown = page.contentY
            var was = near.checked
            mousePress(near)
            verify(!page.autoScrolling)
            compare(page.contentY, shown)
            mouseRelease(near)
            compare(near.checked, !was)
            near.checked = was
        }

        // A live language change retranslates, tells the main window that the next back step
        // returns to the first page, and tells the page's controls; the stored language changes
        // nothing.
        function test_language_change() {
            open()
            var box = named("languageComboBox")
            compare(box.currentText, "Automatic")
            compare(window.clearOnBack, false)

            chooseText(box, "Automatic")
            compare(languageSpy.count, 0)
            compare(window.clearOnBack, false)

            chooseText(box, "Deutsch")
            compare(StreamingPreferences.language, StreamingPreferences.LANG_DE)
            compare(window.clearOnBack, true)
            compare(languageSpy.count, 1)
            // No translation ships: the texts stay English.
            compare(page.objectName, "Settings")
            verify(find(page, function(it) { return it.text === "Video bitrate: " + (StreamingPreferences.bitrateKbps / 1000) + " Mbps" }) !== null)

            window.clearOnBack = false
            chooseText(box, "Deutsch")
            compare(languageSpy.count, 1)
            compare(window.clearOnBack, false)
        }

        function test_language_not_offered_falls_back() {
            StreamingPreferences.language = StreamingPreferences.LANG_UK
            open()
            compare(named("languageComboBox").currentText, "Automatic")
            compare(StreamingPreferences.language, StreamingPreferences.LANG_AUTO)
            compare(window.clearOnBack, true)
        }

        function test_local_discovery_restarts_polling_data() {
            return [
                { tag: "polling", polling: true, calls: ["stop", "start"] },
                { tag: "not polling", polling: false, calls: [] },
            ]
        }

        function test_local_discovery_restarts_polling(data) {
            window.pollingActive = data.polling
            open()
            compare(ComputerManager.calls, [])
            mouseClick(checkBox("Automatically find PCs on the local network (Recommended)"))
            compare(StreamingPreferences.enableMdns, false)
            compare(ComputerManager.calls, data.calls)
        }

        function test_capture_system_keys() {
            open()
            var check = checkBox("Capture system keyboard shortcuts")
            var mode = named("captureSysKeysModeComboBox")
            verify(!check.checked)
            verify(!mode.enabled)
            compare(StreamingPreferences.captureSysKeysMode, StreamingPreferences.CSK_OFF)

            mouseClick(check)
            compare(StreamingPreferences.captureSysKeysMode, StreamingPreferences.CSK_FULLSCREEN)
            verify(mode.enabled)
            chooseText(mode, "always")
            compare(StreamingPreferences.captureSysKeysMode, StreamingPreferences.CSK_ALWAYS)
            mouseClick(check)
            compare(StreamingPreferences.captureSysKeysMode, StreamingPreferences.CSK_OFF)
            mouseClick(check)
            compare(StreamingPreferences.captureSysKeysMode, StreamingPreferences.CSK_ALWAYS)
        }

        function test_vsync_and_frame_pacing() {
            open()
            var vsync = checkBox("V-Sync")
            var pacing = checkBox("Frame pacing")
            verify(pacing.checked && pacing.enabled)
            mouseClick(vsync)
            compare(StreamingPreferences.enableVsync, false)
            compare(StreamingPreferences.framePacing, false)
            verify(!pacing.enabled)
            mouseClick(vsync)
            compare(StreamingPreferences.enableVsync, true)
            compare(StreamingPreferences.framePacing, false)
            verify(pacing.enabled && !pacing.checked)
        }

        function test_display_mode() {
            StreamingPreferences.windowMode = 3
            open()
            var box = named("windowModeComboBox")
            compare(texts(box), ["Borderless windowed (Recommended)", "Fullscreen", "Windowed"])
            compare(StreamingPreferences.windowMode, StreamingPreferences.WM_FULLSCREEN_DESKTOP)
            chooseText(box, "Windowed")
            compare(StreamingPreferences.windowMode, StreamingPreferences.WM_WINDOWED)
            // Rebuilt on a language change, keeping the stored choice.
            chooseText(named("languageComboBox"), "Deutsch")
            compare(box.currentText, "Windowed")
            compare(StreamingPreferences.windowMode, StreamingPreferences.WM_WINDOWED)
        }

        // Without a desktop the display mode box is hidden and leaves the stored mode alone;
        // system keys count as captured.
        function test_without_desktop() {
            SystemProperties.hasDesktopEnvironment = false
            StreamingPreferences.windowMode = 3
            open()
            verify(!named("windowModeComboBox").visible)
            compare(StreamingPreferences.windowMode, 3)
            var check = checkBox("Capture system keyboard shortcuts")
            verify(check.checked && !check.enabled)
            compare(StreamingPreferences.captureSysKeysMode, StreamingPreferences.CSK_OFF)
        }

        function test_stored_values_not_offered_give_way_data() {
            return [
                { tag: "audio", box: "audioComboBox", property: "audioConfig", stored: 3, shown: "Stereo" },
                { tag: "decoder", box: "decoderComboBox", property: "videoDecoderSelection", stored: 3, shown: "Automatic (Recommended)" },
                { tag: "deprecated codec", box: "codecComboBox", property: "videoCodecConfig", stored: 3, shown: "Automatic (Recommended)" },
                { tag: "renderer probe", box: "rendererComboBox", property: "rendererSelection", stored: -1, shown: "Automatic (Recommended)" },
                { tag: "interface", box: "uiDisplayModeComboBox", property: "uiDisplayMode", stored: 3, shown: "Windowed" },
                { tag: "codec kept", box: "codecComboBox", property: "videoCodecConfig", stored: 4, shown: "AV1" },
                { tag: "decoder kept", box: "decoderComboBox", property: "videoDecoderSelection", stored: 2, shown: "Force software decoding" },
            ]
        }

        function test_stored_values_not_offered_give_way(data) {
            var saved = StreamingPreferences[data.property]
            StreamingPreferences[data.property] = data.stored
            open()
            compare(named(data.box).currentText, data.shown)
            compare(StreamingPreferences[data.property], named(data.box).model.get(named(data.box).currentIndex).val)
            StreamingPreferences[data.property] = saved
        }
    }
}
}

import QtQuick
import QtQuick.Controls
import QtTest

import SdlGamepadKeyNavigation 1.0
import "qrc:/gui"

Item {
    id: root
    width: 800
    height: 600

    Item {
        id: narrowRow
        width: 300
        height: 60

        AutoResizingComboBox {
            id: box
            textRole: "name"
            model: ListModel { id: entries }
        }
    }

    TextMetrics { id: boxMeasure; font: box.font }
    TextMetrics { id: popupMeasure; font: box.popup.font }

    SignalSpy { id: activations; target: box; signalName: "activated" }

    function fill(names) {
        entries.clear()
        for (var i = 0; i < names.length; i++) {
            entries.append({ name: names[i] })
        }
    }

    function widest(names) {
        var w = 0
        for (var i = 0; i < names.length; i++) {
            boxMeasure.text = names[i]
            popupMeasure.text = names[i]
            w = Math.max(w, boxMeasure.width, popupMeasure.width)
        }
        return w
    }

    TestCase {
        name: "AutoResizingComboBox"
        when: windowShown

        function init() {
            box.popup.close()
            tryCompare(box.popup, "visible", false)
            fill(["Low", "Medium", "High"])
            box.currentIndex = 0
            box.recalculateWidth()
            activations.clear()
            SdlGamepadKeyNavigation.clear()
        }

        function test_width_follows_the_widest_entry() {
            fuzzyCompare(box.textWidth, widest(["Low", "Medium", "High"]), 1)
            compare(box.desiredWidth, box.leftPadding + box.textWidth + box.indicator.width + box.rightPadding)
            compare(box.maximumWidth, narrowRow.width)
            verify(box.desiredWidth < box.maximumWidth)
            compare(box.implicitWidth, box.desiredWidth)
            compare(box.width, box.desiredWidth)
        }

        function test_an_entry_wider_than_the_room_stops_at_the_maximum() {
            fill(["Low", "A rather long entry that no row of three hundred pixels can hold"])
            box.recalculateWidth()
            verify(box.desiredWidth > box.maximumWidth)
            compare(box.implicitWidth, box.maximumWidth)
        }

        function test_a_longer_entry_widens_the_box_only_after_recalculation() {
            var before = box.implicitWidth
            entries.append({ name: "Medium-high quality" })
            compare(box.implicitWidth, before)
            box.recalculateWidth()
            verify(box.implicitWidth > before)
            verify(box.implicitWidth <= box.maximumWidth)
            entries.append({ name: "An entry far longer than any row of three hundred pixels" })
            box.recalculateWidth()
            compare(box.implicitWidth, box.maximumWidth)
        }

        function test_an_activation_recalculates() {
            var before = box.implicitWidth
            entries.append({ name: "Medium-high quality" })
            box.forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(activations.count, 1)
            verify(box.implicitWidth > before)
        }

        function test_left_and_right_select_without_opening_data() {
            return [
                { tag: "Right from the first", from: 0, key: Qt.Key_Right, to: 1, activated: true },
                { tag: "Left from the last", from: 2, key: Qt.Key_Left, to: 1, activated: true },
                { tag: "Left from the first", from: 0, key: Qt.Key_Left, to: 0, activated: false },
                { tag: "Right from the last", from: 2, key: Qt.Key_Right, to: 2, activated: false },
            ]
        }

        function test_left_and_right_select_without_opening(data) {
            box.currentIndex = data.from
            box.forceActiveFocus()
            keyClick(data.key)
            compare(box.currentIndex, data.to)
            verify(!box.popup.visible)
            compare(activations.count, data.activated ? 1 : 0)
            if (data.activated) {
                compare(activations.signalArguments[0][0], data.to)
            }
        }

        function test_the_open_list_hands_the_gamepad_the_arrows() {
            box.forceActiveFocus()
            box.popup.open()
            tryCompare(box.popup, "opened", true)
            compare(SdlGamepadKeyNavigation.uiNavModes, [false])
            // Inside the open list the arrows move the highlight, not the selection.
            keyClick(Qt.Key_Down)
            compare(box.currentIndex, 0)
            keyClick(Qt.Key_Escape)
            tryCompare(box.popup, "visible", false)
            compare(SdlGamepadKeyNavigation.uiNavModes, [false, true])
            compare(box.currentIndex, 0)
        }

        function test_choosing_from_the_open_list() {
            box.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(box.popup, "opened", true)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            tryCompare(box.popup, "visible", false)
            compare(box.currentIndex, 1)
            compare(activations.count, 1)
            compare(SdlGamepadKeyNavigation.uiNavModes, [false, true])
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest

import "qrc:/gui"

Item {
    width: 640
    height: 200

    RowLayout {
        id: bar
        width: 400
        height: 60

        NavigableToolButton { id: first; iconSource: "qrc:/res/baseline-help_outline-24px.svg" }
        NavigableToolButton { id: second; iconSource: "qrc:/res/baseline-error_outline-24px.svg" }
        NavigableToolButton { id: third; iconSource: "qrc:/res/baseline-help_outline-24px.svg" }
    }

    SignalSpy { id: secondClicks; target: second; signalName: "clicked" }

    TestCase {
        name: "NavigableToolButton"
        when: windowShown

        function init() {
            secondClicks.clear()
        }

        function test_return_or_enter_clicks_data() {
            return [
                { tag: "Return", key: Qt.Key_Return },
                { tag: "Enter", key: Qt.Key_Enter },
            ]
        }

        function test_return_or_enter_clicks(data) {
            second.forceActiveFocus()
            keyClick(data.key)
            compare(secondClicks.count, 1)
            verify(second.activeFocus)
        }

        function test_arrows_move_along_the_focus_chain_data() {
            return [
                { tag: "Right from the first", from: "first", key: Qt.Key_Right, to: "second" },
                { tag: "Right from the second", from: "second", key: Qt.Key_Right, to: "third" },
                { tag: "Left from the third", from: "third", key: Qt.Key_Left, to: "second" },
                { tag: "Left from the second", from: "second", key: Qt.Key_Left, to: "first" },
            ]
        }

        function test_arrows_move_along_the_focus_chain(data) {
            var buttons = { first: first, second: second, third: third }
            buttons[data.from].forceActiveFocus()
            keyClick(data.key)
            verify(buttons[data.to].activeFocus, data.to + " has the focus")
            // The Tab reason, so the focus frame shows.
            compare(buttons[data.to].focusReason, Qt.TabFocusReason)
            compare(secondClicks.count, 0)
        }

        function test_takes_tab_focus() {
            first.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(second.activeFocus)
        }

        function test_fills_the_bar_height_and_sizes_its_icon_from_it() {
            compare(second.height, bar.height)
            compare(second.icon.width, bar.height / 2)
            compare(second.icon.height, bar.height / 2)
            compare(second.icon.source, Qt.url("qrc:/res/baseline-error_outline-24px.svg"))
        }
    }
}

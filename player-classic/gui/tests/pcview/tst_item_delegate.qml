import QtQuick
import QtQuick.Controls
import QtTest

import "qrc:/gui"

// A tile moves its grid's selection with the arrow keys, clicks itself on Return and Enter,
// and Up in the top row hands the focus to what stands before the tileGrid.
Item {
    id: root
    width: 1000
    height: 800

    property var clicks: []

    Button {
        id: before
        text: "Before"
    }

    GridView {
        id: tileGrid
        y: 60
        width: 930
        height: 700
        cellWidth: 310
        cellHeight: 330
        activeFocusOnTab: true
        model: 6
        delegate: NavigableItemDelegate {
            width: 300
            height: 320
            grid: tileGrid
            text: "tile " + index
            onClicked: root.clicks = root.clicks.concat([index])
        }
    }

    TestCase {
        name: "NavigableItemDelegate"
        when: windowShown

        function init() {
            root.clicks = []
            tileGrid.currentIndex = 0
            tileGrid.forceActiveFocus()
            tryVerify(function() { return tileGrid.currentItem !== null && tileGrid.currentItem.activeFocus })
        }

        function test_arrows_move_the_selection_data() {
            return [
                { tag: "right", start: 0, key: Qt.Key_Right, index: 1 },
                { tag: "left", start: 2, key: Qt.Key_Left, index: 1 },
                { tag: "down", start: 1, key: Qt.Key_Down, index: 4 },
                { tag: "up from the second row", start: 5, key: Qt.Key_Up, index: 2 },
                { tag: "down in the last row", start: 4, key: Qt.Key_Down, index: 4 },
            ]
        }

        function test_arrows_move_the_selection(data) {
            tileGrid.currentIndex = data.start
            tryVerify(function() { return tileGrid.currentItem.activeFocus })
            keyClick(data.key)
            compare(tileGrid.currentIndex, data.index)
            verify(tileGrid.currentItem.activeFocus)
            verify(tileGrid.currentItem.highlighted)
            for (var i = 0; i < tileGrid.count; i++) {
                compare(tileGrid.itemAtIndex(i).highlighted, i === data.index, "tile " + i)
            }
        }

        function test_up_in_the_top_row_leaves_the_grid() {
            tileGrid.currentIndex = 1
            tryVerify(function() { return tileGrid.currentItem.activeFocus })
            keyClick(Qt.Key_Up)
            compare(tileGrid.currentIndex, 1)
            verify(before.activeFocus)
            compare(before.focusReason, Qt.TabFocusReason)
            // Without the grid's focus no tile is highlighted.
            verify(!tileGrid.itemAtIndex(1).highlighted)
        }

        function test_return_and_enter_click() {
            tileGrid.currentIndex = 3
            tryVerify(function() { return tileGrid.currentItem.activeFocus })
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            compare(root.clicks, [3, 3])
        }
    }
}

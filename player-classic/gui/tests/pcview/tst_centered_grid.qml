import QtQuick
import QtQuick.Controls
import QtTest

import "qrc:/gui"

// The grid's side margins: equal halves of what whole cells leave once the items need more than
// one row, the minimum margin while they fit in one or the grid is narrower than one cell.
Item {
    id: root
    width: 1700
    height: 800

    Item {
        id: frame
        height: parent.height

        CenteredGridView {
            id: grid
            anchors.fill: parent
            cellWidth: 310
            cellHeight: 330
            model: 0
            delegate: Item {
                width: 300
                height: 320
            }
        }
    }

    TestCase {
        name: "CenteredGrid"
        when: windowShown

        function test_margins_data() {
            // 1680 pixels beside the minimum margins hold five cells and leave 130.
            return [
                { tag: "one item", frame: 1700, items: 1, margin: 10, perRow: 5 },
                { tag: "three fit in a row", frame: 1700, items: 3, margin: 10, perRow: 5 },
                { tag: "five fill a row", frame: 1700, items: 5, margin: 10, perRow: 5 },
                { tag: "six need two rows", frame: 1700, items: 6, margin: 65, perRow: 5 },
                { tag: "eleven need three rows", frame: 1700, items: 11, margin: 65, perRow: 5 },
                { tag: "exactly two cells", frame: 640, items: 3, margin: 0, perRow: 2 },
                { tag: "narrower than a cell", frame: 329, items: 4, margin: 10, perRow: 0 },
                { tag: "no room at all", frame: 15, items: 4, margin: 10, perRow: 0 },
                { tag: "no items", frame: 1700, items: 0, margin: 10, perRow: 5 },
            ]
        }

        function test_margins(data) {
            frame.width = data.frame
            grid.model = data.items
            compare(grid.availableWidth, data.frame - 20)
            compare(grid.itemsPerRow, data.perRow)
            // The item count follows the model at the grid's next layout.
            tryCompare(grid, "count", data.items)
            compare(grid.horizontalMargin, data.margin)
            compare(grid.leftMargin, data.margin)
            compare(grid.rightMargin, data.margin)
            if (data.items > 0 && data.perRow > 0) {
                var first = grid.itemAtIndex(0)
                verify(first !== null)
                tryVerify(function() { return first.mapToItem(frame, 0, 0).x === data.margin },
                          5000, "first tile at " + first.mapToItem(frame, 0, 0).x + " contentX " + grid.contentX + " originX " + grid.originX)
            }
        }

        // The margins follow the width and the cell width after the grid was completed.
        function test_follows_changes() {
            frame.width = 1700
            grid.model = 6
            tryCompare(grid, "leftMargin", 65)
            frame.width = 1000
            // 980 holds three cells and leaves 50.
            compare(grid.leftMargin, 25)
            compare(grid.rightMargin, 25)
            grid.cellWidth = 400
            compare(grid.leftMargin, 90)
            grid.cellWidth = 310
            grid.model = 3
            tryCompare(grid, "leftMargin", 10)
            compare(grid.rightMargin, 10)
        }

        function test_bounds() {
            compare(grid.boundsBehavior, Flickable.OvershootBounds)
        }
    }
}

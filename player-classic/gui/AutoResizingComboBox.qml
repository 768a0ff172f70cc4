import QtQuick
import QtQuick.Controls

import SdlGamepadKeyNavigation 1.0
import SystemProperties 1.0

// As wide as its widest entry, up to the room it has; Left and Right step through the entries
// without opening the list.
ComboBox {
    id: comboBox

    property int textWidth
    property int desiredWidth: leftPadding + textWidth + (indicator ? indicator.width : 0) + rightPadding
    property int maximumWidth: parent ? parent.width : 0

    implicitWidth: desiredWidth < maximumWidth ? desiredWidth : maximumWidth

    TextMetrics {
        id: boxMetrics
        font: comboBox.font
    }

    TextMetrics {
        id: popupMetrics
        font: comboBox.popup.font
    }

    // Filling the list raises no activation: pages call this after they fill or change it.
    function recalculateWidth() {
        var widest = 0
        for (var i = 0; i < count; i++) {
            boxMetrics.text = textAt(i)
            popupMetrics.text = textAt(i)
            widest = Math.max(widest, boxMetrics.width, popupMetrics.width)
        }
        textWidth = Math.ceil(widest)
    }

    onActivated: recalculateWidth()

    Connections {
        target: comboBox.popup

        function onAboutToShow() {
            // Inside the list the gamepad moves with the arrows.
            SdlGamepadKeyNavigation.setUiNavMode(false)
            // Against the main window's own background colour.
            if (SystemProperties.usesMaterial3Theme && comboBox.popup.background) {
                comboBox.popup.background.color = "#424242"
            }
        }

        function onAboutToHide() {
            SdlGamepadKeyNavigation.setUiNavMode(true)
        }
    }

    Keys.onLeftPressed: decrementCurrentIndex()
    Keys.onRightPressed: incrementCurrentIndex()
}

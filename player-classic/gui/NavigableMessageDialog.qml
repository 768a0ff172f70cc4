import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import SystemProperties 1.0

// A message with an icon (or a spinner) whose buttons work by keyboard at once: the last one
// has the focus when the dialog opens.
NavigableDialog {
    id: dialog

    property string text
    property bool showSpinner: false
    property url imageSrc
    property string helpText
    // Empty while no documentation address is set; the Help button then stays away.
    property string helpUrl: SystemProperties.wikiPageUrl("Troubleshooting")
    property string helpTextSeparator: " "

    readonly property bool helpShown: helpText !== "" && (standardButtons & Dialog.Help) !== 0

    RowLayout {
        spacing: 10

        BusyIndicator {
            objectName: "spinner"
            visible: dialog.showSpinner
            running: visible
        }

        Image {
            objectName: "icon"
            source: dialog.imageSrc.toString() !== "" ? dialog.imageSrc
                    : ((dialog.standardButtons & Dialog.Yes) !== 0
                       ? "qrc:/res/baseline-help_outline-24px.svg"
                       : "qrc:/res/baseline-error_outline-24px.svg")
            sourceSize.width: 50
            sourceSize.height: 50
            Layout.preferredWidth: 50
            Layout.preferredHeight: 50
            visible: !dialog.showSpinner
        }

        Label {
            objectName: "message"
            text: dialog.text + (dialog.helpShown ? dialog.helpTextSeparator + dialog.helpText : "")
            wrapMode: Text.WordWrap
            elide: Label.ElideRight
            // Bounded, so a long message cannot grow the dialog without end.
            Layout.maximumWidth: 400
            Layout.maximumHeight: 400
        }
    }

    footer: DialogButtonBox {
        id: dialogButtonBox
        objectName: "buttonBox"
        visible: count > 0
        standardButtons: dialog.standardButtons

        delegate: Button {
            flat: true

            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Keys.onRightPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocus)
            Keys.onLeftPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.TabFocus)
        }

        onHelpRequested: {
            Qt.openUrlExternally(dialog.helpUrl)
            dialog.close()
        }
    }

    onOpened: {
        if (dialogButtonBox.count > 0) {
            dialogButtonBox.itemAt(dialogButtonBox.count - 1).forceActiveFocus(Qt.TabFocus)
        }
    }
}

import QtQuick 2.9
import QtQuick.Controls 2.2
import QtQuick.Layouts 1.3

// The player's one window: the launcher's progress while a supervised stream starts (the
// launcher hides it once the stream runs), or, started without a command, a pointer to the
// desktop app.
ApplicationWindow {
    id: window
    visible: true
    width: 520
    height: 300
    title: launcher ? qsTr("%1 — Kestrove").arg(launcher.hostName) : "Kestrove Player"
    color: "#0B0A1E"

    Component.onCompleted: {
        if (launcher) {
            launcher.start(window)
        }
    }

    // With a launcher the entry point keeps the application running after the last window
    // closes: the launcher ends the stream and then the program.
    onClosing: {
        if (launcher) {
            launcher.requestQuit()
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: window.width - 64
        spacing: 20

        Image {
            objectName: "logo"
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/res/tallowfen.png"
            sourceSize.width: 96
            sourceSize.height: 96
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: window.width - 64
            spacing: 12

            BusyIndicator {
                objectName: "busy"
                visible: launcher !== null
                running: visible
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
            }

            Label {
                objectName: "status"
                Layout.fillWidth: true
                text: launcher ? launcher.statusText : qsTr("Open Kestrove to play.")
                font.pointSize: 18
                color: "#F8F7FF"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }

        Label {
            objectName: "hint"
            visible: launcher === null
            Layout.fillWidth: true
            text: qsTr("Kestrove Player starts automatically when you connect to a host in the Kestrove app.")
            font.pointSize: 12
            color: "#C7CCFF"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        Button {
            objectName: "ok"
            visible: launcher === null
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("OK")
            onClicked: Qt.quit()
        }
    }
}

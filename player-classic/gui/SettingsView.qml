import QtQuick
import QtQuick.Controls
import QtQuick.Window

import StreamingPreferences 1.0
import ComputerManager 1.0
import SdlGamepadKeyNavigation 1.0
import SystemProperties 1.0

// One control for each user setting. Every change goes into the preferences object at once;
// the object is written to the settings store when the page is left or destroyed, so that the
// next stream sees it.
Flickable {
    id: settingsPage
    objectName: qsTr("Settings")

    // After a live language change: controls that build their texts in code rebuild them.
    signal languageChanged()

    boundsBehavior: Flickable.OvershootBounds

    contentWidth: Math.max(settingsColumn1.width, settingsColumn2.width)
    contentHeight: Math.max(settingsColumn1.height, settingsColumn2.height)

    ScrollBar.vertical: ScrollBar {
        anchors {
            left: parent.right
            leftMargin: -10
        }
    }

    NumberAnimation on contentY {
        id: autoScrollAnimation
        running: false
        duration: 100
    }

    // True while the page scrolls a focused control into view.
    readonly property alias autoScrolling: autoScrollAnimation.running

    function scrollContentTo(y) {
        autoScrollAnimation.stop()
        autoScrollAnimation.from = contentY
        autoScrollAnimation.to = y
        autoScrollAnimation.start()
    }

    function isInContent(item) {
        for (var at = item; at; at = at.parent) {
            if (at === settingsPage.contentItem) {
                return true
            }
        }
        return false
    }

    // Keyboard and gamepad users never lose the focused control below or above the page. A
    // control the mouse pressed is where the pointer is: scrolling it away under the press
    // would move it before the release, and the click would be lost.
    function ensureVisible(item) {
        if (!item || !isInContent(item) || item.focusReason === Qt.MouseFocusReason) {
            return
        }
        var margin = height > 100 ? 50 : 0
        var top = item.mapToItem(contentItem, 0, 0).y
        var bottom = top + item.height
        if (top - margin < contentY) {
            scrollContentTo(Math.max(top - margin, 0))
        } else if (bottom + margin > contentY + height) {
            scrollContentTo(Math.min(bottom + margin - height, contentHeight - height))
        }
    }

    Connections {
        target: settingsPage.Window.window

        function onActiveFocusItemChanged() {
            settingsPage.ensureVisible(settingsPage.Window.activeFocusItem)
        }
    }

    StackView.onActivated: {
        // Tab and Backtab move between the controls here, so the arrows stay with them.
        SdlGamepadKeyNavigation.setUiNavMode(true)
        // With a gamepad the focus frame shows where the next button press goes.
        if (SdlGamepadKeyNavigation.getConnectedGamepads() > 0) {
            resolutionComboBox.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    StackView.onDeactivating: {
        SdlGamepadKeyNavigation.setUiNavMode(false)
        // A stream started next reads the store.
        StreamingPreferences.save()
    }

    // Also when the application closes while the page is shown.
    Component.onDestruction: StreamingPreferences.save()

    readonly property int defaultBitrate: StreamingPreferences.getDefaultBitrate(StreamingPreferences.width,
                                                                                 StreamingPreferences.height,
                                                                                 StreamingPreferences.fps,
                                                                                 StreamingPreferences.enableYUV444)

    // After a change of picture size, frame rate or chroma, while the user has not chosen a
    // bitrate of their own.
    function updateBitrateForSelection() {
        if (StreamingPreferences.autoAdjustBitrate) {
            setBitrate(StreamingPreferences.getDefaultBitrate(StreamingPreferences.width, StreamingPreferences.height,
                                                              StreamingPreferences.fps, StreamingPreferences.enableYUV444))
        }
    }

    // Moves the slider, which stops at its top, and stores where it stopped.
    function setBitrate(kbps) {
        slider.value = kbps
        StreamingPreferences.bitrateKbps = slider.value
    }

    // The index of the entry whose `val` is `value`, else 0.
    function indexOfVal(model, value) {
        for (var i = 0; i < model.count; i++) {
            if (model.get(i).val === value) {
                return i
            }
        }
        return 0
    }

    // The displays are read once for both lists, whichever is filled first.
    property bool displaysRefreshed: false
    function refreshDisplaysOnce() {
        if (!displaysRefreshed) {
            SystemProperties.refreshDisplays()
            displaysRefreshed = true
        }
    }

    // A group of controls under its sky-blue title, as wide as its column allows.
    component SettingsGroup: GroupBox {
        id: group
        property string heading
        width: parent.width - (parent.leftPadding + parent.rightPadding)
        padding: 12
        title: "<font color=\"skyblue\">" + heading + "</font>"
        font.pointSize: 12
        label: Label {
            x: group.leftPadding
            width: group.availableWidth
            text: group.title
            textFormat: Text.RichText
            font.pointSize: 12
            elide: Text.ElideRight
        }
    }

    function mainWindow() {
        return settingsPage.ApplicationWindow.window
    }

    Column {
        id: settingsColumn1
        width: settingsPage.width / 2
        padding: 10
        spacing: 15

        SettingsGroup {
            id: basicSettingsGroupBox
            heading: qsTr("Basic Settings")

            Column {
                anchors.fill: parent
                spacing: 5

                Label {
                    width: parent.width
                    text: qsTr("Resolution and FPS")
                    font.pointSize: 12
                    wrapMode: Text.Wrap
                }

                Label {
                    width: parent.width
                    text: qsTr("Setting values too high for your PC or network connection may cause lag, stuttering, or errors.")
                    font.pointSize: 9
                    wrapMode: Text.Wrap
                }

                Row {
                    id: resolutionRow
                    width: parent.width
                    spacing: 5

                    AutoResizingComboBox {
                        id: resolutionComboBox
                        objectName: "resolutionComboBox"
                        maximumWidth: parent.width / 2
                        textRole: "text"
                        model: ListModel {
                            id: resolutionListModel
                        }

                        // The index that was applied last, restored when a custom entry is cancelled.
                        property int lastIndexValue

                        function pixelsAt(i) {
                            var entry = resolutionListModel.get(i)
                            return parseInt(entry.video_width) * parseInt(entry.video_height)
                        }

                        function addDetectedResolution(prefix, rect) {
                            // A display that reports no size adds nothing.
                            if (rect.width <= 0 || rect.height <= 0) {
                                return
                            }
                            var insertAt = 0
                            for (var i = 0; i < resolutionListModel.count; i++) {
                                var entry = resolutionListModel.get(i)
                                if (parseInt(entry.video_width) === rect.width && parseInt(entry.video_height) === rect.height) {
                                    return
                                }
                                if (pixelsAt(i) < rect.width * rect.height) {
                                    insertAt = i + 1
                                }
                            }
                            resolutionListModel.insert(insertAt, {
                                text: prefix + " (" + rect.width + "x" + rect.height + ")",
                                video_width: "" + rect.width,
                                video_height: "" + rect.height,
                                is_custom: false
                            })
                        }

                        Component.onCompleted: {
                            var fixed = [[qsTr("720p"), 1280, 720], [qsTr("1080p"), 1920, 1080],
                                         [qsTr("1440p"), 2560, 1440], [qsTr("4K"), 3840, 2160]]
                            for (var f = 0; f < fixed.length; f++) {
                                resolutionListModel.append({ text: fixed[f][0], video_width: "" + fixed[f][1],
                                                             video_height: "" + fixed[f][2], is_custom: false })
                            }

                            settingsPage.refreshDisplaysOnce()
                            for (var displayIndex = 0; ; displayIndex++) {
                                var screenRect = SystemProperties.getNativeResolution(displayIndex)
                                if (screenRect.width === 0) {
                                    break
                                }
                                addDetectedResolution(qsTr("Native"), screenRect)
                                addDetectedResolution(qsTr("Native (Excluding Notch)"),
                                                      SystemProperties.getSafeAreaResolution(displayIndex))
                            }

                            // Sizes the decoder cannot take are not offered.
                            // A probe that found no decoder reports -1 by -1: no limit known.
                            var maximum = SystemProperties.maximumResolution
                            if (maximum.width > 0 && maximum.height > 0) {
                                var maximumPixels = maximum.width * maximum.height
                                for (var r = 0; r < resolutionListModel.count;) {
                                    if (pixelsAt(r) > maximumPixels) {
                                        resolutionListModel.remove(r)
                                    } else {
                                        r++
                                    }
                                }
                            }

                            var savedWidth = StreamingPreferences.width
                            var savedHeight = StreamingPreferences.height
                            var selected = -1
                            for (var i = 0; i < resolutionListModel.count; i++) {
                                var entry = resolutionListModel.get(i)
                                if (parseInt(entry.video_width) === savedWidth && parseInt(entry.video_height) === savedHeight) {
                                    selected = i
                                    break
                                }
                            }
                            if (selected < 0) {
                                resolutionListModel.append({
                                    text: qsTr("Custom") + " (" + savedWidth + "x" + savedHeight + ")",
                                    video_width: "" + savedWidth,
                                    video_height: "" + savedHeight,
                                    is_custom: true
                                })
                                selected = resolutionListModel.count - 1
                            } else {
                                resolutionListModel.append({ text: qsTr("Custom"), video_width: "", video_height: "",
                                                             is_custom: true })
                            }
                            currentIndex = selected
                            lastIndexValue = selected
                            recalculateWidth()
                        }

                        function applySelection() {
                            var entry = resolutionListModel.get(currentIndex)
                            var selectedWidth = parseInt(entry.video_width)
                            var selectedHeight = parseInt(entry.video_height)
                            if (StreamingPreferences.width !== selectedWidth || StreamingPreferences.height !== selectedHeight) {
                                StreamingPreferences.width = selectedWidth
                                StreamingPreferences.height = selectedHeight
                                settingsPage.updateBitrateForSelection()
                            }
                            lastIndexValue = currentIndex
                        }

                        onActivated: {
                            if (resolutionListModel.get(currentIndex).is_custom) {
                                customResolutionDialog.open()
                            } else {
                                applySelection()
                            }
                        }

                        NavigableDialog {
                            id: customResolutionDialog
                            objectName: "customResolutionDialog"
                            standardButtons: Dialog.Ok | Dialog.Cancel

                            function isInputValid() {
                                var fields = [widthField, heightField]
                                for (var i = 0; i < fields.length; i++) {
                                    if (fields[i].text !== "" && !fields[i].acceptableInput) {
                                        return false
                                    }
                                    if (fields[i].text === "" && fields[i].placeholderText === "") {
                                        return false
                                    }
                                }
                                return true
                            }

                            function updateOk() {
                                var ok = standardButton(Dialog.Ok)
                                if (ok) {
                                    ok.enabled = isInputValid()
                                }
                            }

                            // The width field takes the keys, and OK its state, as the dialog
                            // starts to open: its opening animation may end after the user has
                            // typed on into the height field, and taking the focus back then
                            // would send the next digits to the width field.
                            onAboutToShow: {
                                var entry = resolutionListModel.get(resolutionComboBox.currentIndex)
                                widthField.placeholderText = entry.video_width
                                heightField.placeholderText = entry.video_height
                                updateOk()
                                widthField.focus = true
                            }

                            onOpened: {
                                if (!activeFocus) {
                                    widthField.forceActiveFocus()
                                }
                            }

                            onClosed: {
                                widthField.clear()
                                heightField.clear()
                            }

                            onRejected: resolutionComboBox.currentIndex = resolutionComboBox.lastIndexValue

                            onAccepted: {
                                if (!isInputValid()) {
                                    reject()
                                    return
                                }
                                var customWidth = widthField.text ? widthField.text : widthField.placeholderText
                                var customHeight = heightField.text ? heightField.text : heightField.placeholderText
                                var index = resolutionListModel.count - 1
                                resolutionListModel.setProperty(index, "video_width", customWidth)
                                resolutionListModel.setProperty(index, "video_height", customHeight)
                                resolutionListModel.setProperty(index, "text", "Custom (" + customWidth + "x" + customHeight + ")")
                                resolutionComboBox.currentIndex = index
                                resolutionComboBox.applySelection()
                                resolutionComboBox.recalculateWidth()
                            }

                            Column {
                                spacing: 5

                                Label {
                                    width: Math.min(implicitWidth, 300)
                                    text: qsTr("Custom resolutions are not officially supported by the host software, so it will not set your host display resolution. You will need to set it manually while in game.") + "\n\n" +
                                          qsTr("Resolutions that are not supported by your client or host PC may cause streaming errors.") + "\n"
                                    wrapMode: Text.Wrap
                                }

                                Label {
                                    text: qsTr("Enter a custom resolution:")
                                    font.bold: true
                                }

                                Row {
                                    spacing: 5

                                    TextField {
                                        id: widthField
                                        objectName: "customWidthField"
                                        maximumLength: 5
                                        inputMethodHints: Qt.ImhDigitsOnly
                                        validator: IntValidator { bottom: 256; top: 8192 }
                                        focus: true
                                        onTextChanged: customResolutionDialog.updateOk()
                                        Keys.onReturnPressed: customResolutionDialog.accept()
                                        Keys.onEnterPressed: customResolutionDialog.accept()
                                    }

                                    Label {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: "x"
                                        font.bold: true
                                    }

                                    TextField {
                                        id: heightField
                                        objectName: "customHeightField"
                                        maximumLength: 5
                                        inputMethodHints: Qt.ImhDigitsOnly
                                        validator: IntValidator { bottom: 256; top: 8192 }
                                        onTextChanged: customResolutionDialog.updateOk()
                                        Keys.onReturnPressed: customResolutionDialog.accept()
                                        Keys.onEnterPressed: customResolutionDialog.accept()
                                    }
                                }
                            }
                        }
                    }

                    AutoResizingComboBox {
                        id: fpsComboBox
                        objectName: "fpsComboBox"
                        maximumWidth: parent.width / 2
                        textRole: "text"
                        model: ListModel {
                            id: fpsListModel
                        }

                        property int lastIndexValue

                        function customIndex() {
                            for (var i = 0; i < fpsListModel.count; i++) {
                                if (fpsListModel.get(i).is_custom) {
                                    return i
                                }
                            }
                            return -1
                        }

                        function addRefreshRate(rate) {
                            var insertAt = 0
                            for (var i = 0; i < fpsListModel.count; i++) {
                                var entry = fpsListModel.get(i)
                                if (entry.is_custom) {
                                    continue
                                }
                                var existing = parseInt(entry.video_fps)
                                if (existing === rate) {
                                    return
                                }
                                if (existing < rate) {
                                    insertAt = i + 1
                                }
                            }
                            fpsListModel.insert(insertAt, { text: qsTr("%1 FPS").arg(rate), video_fps: "" + rate, is_custom: false })
                        }

                        function reinitialize() {
                            if (fpsListModel.count === 0) {
                                fpsListModel.append({ text: qsTr("%1 FPS").arg(30), video_fps: "30", is_custom: false })
                                fpsListModel.append({ text: qsTr("%1 FPS").arg(60), video_fps: "60", is_custom: false })
                            }
                            settingsPage.refreshDisplaysOnce()
                            for (var displayIndex = 0; ; displayIndex++) {
                                var rate = SystemProperties.getRefreshRate(displayIndex)
                                if (rate === 0) {
                                    break
                                }
                                addRefreshRate(rate)
                            }

                            var savedFps = StreamingPreferences.fps
                            var selected = -1
                            for (var i = 0; i < fpsListModel.count; i++) {
                                var entry = fpsListModel.get(i)
                                if (!entry.is_custom && parseInt(entry.video_fps) === savedFps) {
                                    selected = i
                                    break
                                }
                            }
                            var custom = customIndex()
                            if (selected < 0) {
                                var customText = qsTr("Custom (%1 FPS)").arg(savedFps)
                                if (custom < 0) {
                                    fpsListModel.append({ text: customText, video_fps: "" + savedFps, is_custom: true })
                                    custom = fpsListModel.count - 1
                                } else {
                                    fpsListModel.setProperty(custom, "video_fps", "" + savedFps)
                                    fpsListModel.setProperty(custom, "text", customText)
                                }
                                selected = custom
                            } else if (custom < 0) {
                                fpsListModel.append({ text: qsTr("Custom"), video_fps: "", is_custom: true })
                            }
                            currentIndex = selected
                            lastIndexValue = selected
                            recalculateWidth()
                        }

                        Component.onCompleted: reinitialize()

                        Connections {
                            target: settingsPage
                            function onLanguageChanged() {
                                fpsComboBox.reinitialize()
                            }
                        }

                        function applySelection() {
                            var selectedFps = parseInt(fpsListModel.get(currentIndex).video_fps)
                            if (StreamingPreferences.fps !== selectedFps) {
                                StreamingPreferences.fps = selectedFps
                                settingsPage.updateBitrateForSelection()
                            }
                            lastIndexValue = currentIndex
                        }

                        onActivated: {
                            if (fpsListModel.get(currentIndex).is_custom) {
                                customFpsDialog.open()
                            } else {
                                applySelection()
                            }
                        }

                        NavigableDialog {
                            id: customFpsDialog
                            objectName: "customFpsDialog"
                            standardButtons: Dialog.Ok | Dialog.Cancel

                            function isInputValid() {
                                if (fpsField.text !== "" && !fpsField.acceptableInput) {
                                    return false
                                }
                                return fpsField.text !== "" || fpsField.placeholderText !== ""
                            }

                            function updateOk() {
                                var ok = standardButton(Dialog.Ok)
                                if (ok) {
                                    ok.enabled = isInputValid()
                                }
                            }

                            // As the resolution's dialog: the field has the keys, and OK its
                            // state, from the start of the opening, and a Tab during it stands.
                            onAboutToShow: {
                                fpsField.placeholderText = fpsListModel.get(fpsComboBox.currentIndex).video_fps
                                updateOk()
                                fpsField.focus = true
                            }

                            onOpened: {
                                if (!activeFocus) {
                                    fpsField.forceActiveFocus()
                                }
                            }

                            onClosed: fpsField.clear()

                            onRejected: fpsComboBox.currentIndex = fpsComboBox.lastIndexValue

                            onAccepted: {
                                if (!isInputValid()) {
                                    reject()
                                    return
                                }
                                var customFps = fpsField.text ? fpsField.text : fpsField.placeholderText
                                var index = fpsComboBox.customIndex()
                                fpsListModel.setProperty(index, "video_fps", customFps)
                                fpsListModel.setProperty(index, "text", qsTr("Custom (%1 FPS)").arg(customFps))
                                fpsComboBox.currentIndex = index
                                fpsComboBox.applySelection()
                                fpsComboBox.recalculateWidth()
                            }

                            Column {
                                spacing: 5

                                Label {
                                    width: Math.min(implicitWidth, 300)
                                    text: qsTr("Custom resolutions are not officially supported by the host software, so it will not set your host display resolution. You will need to set it manually while in game.") + "\n\n" +
                                          qsTr("Resolutions that are not supported by your client or host PC may cause streaming errors.") + "\n"
                                    wrapMode: Text.Wrap
                                }

                                Label {
                                    text: qsTr("Enter a custom frame rate:")
                                    font.bold: true
                                }

                                TextField {
                                    id: fpsField
                                    objectName: "customFpsField"
                                    maximumLength: 4
                                    inputMethodHints: Qt.ImhDigitsOnly
                                    validator: IntValidator { bottom: 10; top: 9999 }
                                    focus: true
                                    onTextChanged: customFpsDialog.updateOk()
                                    Keys.onReturnPressed: customFpsDialog.accept()
                                    Keys.onEnterPressed: customFpsDialog.accept()
                                }
                            }
                        }
                    }
                }

                Label {
                    id: bitrateTitle
                    width: parent.width
                    text: qsTr("Video bitrate:")
                    font.pointSize: 12
                    wrapMode: Text.Wrap
                }

                Label {
                    id: bitrateDesc
                    width: parent.width
                    text: qsTr("Lower the bitrate on slower connections. Raise the bitrate to increase image quality.")
                    font.pointSize: 9
                    wrapMode: Text.Wrap
                }

                Row {
                    width: parent.width
                    spacing: 5

                    Slider {
                        id: slider
                        objectName: "bitrateSlider"

                        // Set once the range is known; until then the slider's own start
                        // value would be clamped into the store.
                        property bool initialized: false
                        stepSize: 500
                        from: 500
                        to: StreamingPreferences.unlockBitrate ? 500000 : 150000
                        snapMode: Slider.SnapOnRelease
                        width: Math.min(bitrateDesc.implicitWidth,
                                        parent.width - (resetBitrateButton.visible ? resetBitrateButton.width + parent.spacing : 0))

                        onValueChanged: {
                            if (!initialized) {
                                return
                            }
                            bitrateTitle.text = qsTr("Video bitrate: %1 Mbps").arg(value / 1000.0)
                            StreamingPreferences.bitrateKbps = value
                        }

                        // The user chose a bitrate of their own: size changes leave it alone.
                        onMoved: StreamingPreferences.autoAdjustBitrate = false

                        Connections {
                            target: settingsPage
                            function onLanguageChanged() {
                                slider.valueChanged()
                            }
                        }

                        Component.onCompleted: {
                            value = StreamingPreferences.bitrateKbps
                            initialized = true
                            valueChanged()
                        }
                    }

                    Button {
                        id: resetBitrateButton
                        objectName: "resetBitrateButton"
                        text: qsTr("Use Default (%1 Mbps)").arg(settingsPage.defaultBitrate / 1000.0)
                        visible: StreamingPreferences.bitrateKbps !== settingsPage.defaultBitrate
                        onClicked: {
                            settingsPage.setBitrate(settingsPage.defaultBitrate)
                            StreamingPreferences.autoAdjustBitrate = true
                        }
                    }
                }

                Label {
                    width: parent.width
                    text: qsTr("Display mode")
                    font.pointSize: 12
                    wrapMode: Text.Wrap
                    visible: SystemProperties.hasDesktopEnvironment
                }

                AutoResizingComboBox {
                    id: windowModeComboBox
                    objectName: "windowModeComboBox"
                    visible: SystemProperties.hasDesktopEnvironment
                    enabled: !SystemProperties.rendererAlwaysFullScreen
                    hoverEnabled: true
                    textRole: "text"
                    model: ListModel {
                        id: windowModeListModel
                    }

                    function createModel() {
                        windowModeListModel.clear()
                        var entries = [
                            { text: qsTr("Fullscreen"), val: StreamingPreferences.WM_FULLSCREEN },
                            { text: qsTr("Borderless windowed"), val: StreamingPreferences.WM_FULLSCREEN_DESKTOP },
                            { text: qsTr("Windowed"), val: StreamingPreferences.WM_WINDOWED }
                        ]
                        for (var i = 0; i < entries.length; i++) {
                            if (entries[i].val === StreamingPreferences.recommendedFullScreenMode) {
                                entries[i].text += " " + qsTr("(Recommended)")
                                windowModeListModel.append(entries[i])
                            }
                        }
                        for (var j = 0; j < entries.length; j++) {
                            if (entries[j].val !== StreamingPreferences.recommendedFullScreenMode) {
                                windowModeListModel.append(entries[j])
                            }
                        }
                    }

                    function reinitialize() {
                        // Hidden, it does not touch the stored mode.
                        if (!SystemProperties.hasDesktopEnvironment) {
                            return
                        }
                        createModel()
                        currentIndex = settingsPage.indexOfVal(windowModeListModel, StreamingPreferences.windowMode)
                        recalculateWidth()
                        activated(currentIndex)
                    }

                    Component.onCompleted: reinitialize()

                    Connections {
                        target: settingsPage
                        function onLanguageChanged() {
                            windowModeComboBox.reinitialize()
                        }
                    }

                    onActivated: StreamingPreferences.windowMode = windowModeListModel.get(currentIndex).val

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Fullscreen generally provides the best performance, but borderless windowed may work better with features like virtual desktops, Alt+Tab, screenshot tools, on-screen overlays, etc.")
                }

                CheckBox {
                    id: vsyncCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("V-Sync")
                    font.pointSize: 12
                    checked: StreamingPreferences.enableVsync
                    onCheckedChanged: StreamingPreferences.enableVsync = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Disabling V-Sync allows sub-frame rendering latency, but it can display visible tearing")
                }

                CheckBox {
                    id: framePacingCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Frame pacing")
                    font.pointSize: 12
                    enabled: StreamingPreferences.enableVsync
                    checked: StreamingPreferences.enableVsync && StreamingPreferences.framePacing
                    onCheckedChanged: StreamingPreferences.framePacing = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Frame pacing reduces micro-stutter by delaying frames that come in too early")
                }

                CheckBox {
                    id: hdrCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Enable HDR")
                    font.pointSize: 12
                    enabled: SystemProperties.supportsHdr
                    checked: enabled && StreamingPreferences.enableHdr
                    onCheckedChanged: StreamingPreferences.enableHdr = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: enabled ? qsTr("The stream will be HDR-capable, but some games may require an HDR monitor on your host PC to enable HDR mode.")
                                          : qsTr("HDR streaming is not supported on this PC.")
                }
            }
        }

        SettingsGroup {
            id: audioSettingsGroupBox
            heading: qsTr("Audio Settings")

            Column {
                anchors.fill: parent
                spacing: 5

                Label {
                    width: parent.width
                    text: qsTr("Audio configuration")
                    font.pointSize: 12
                    wrapMode: Text.Wrap
                }

                AutoResizingComboBox {
                    id: audioComboBox
                    objectName: "audioComboBox"
                    textRole: "text"
                    model: ListModel {
                        id: audioListModel
                        ListElement { text: qsTr("Stereo"); val: StreamingPreferences.AC_STEREO }
                        ListElement { text: qsTr("5.1 surround sound"); val: StreamingPreferences.AC_51_SURROUND }
                        ListElement { text: qsTr("7.1 surround sound"); val: StreamingPreferences.AC_71_SURROUND }
                    }
                    Component.onCompleted: {
                        currentIndex = settingsPage.indexOfVal(audioListModel, StreamingPreferences.audioConfig)
                        recalculateWidth()
                        activated(currentIndex)
                    }
                    onActivated: StreamingPreferences.audioConfig = audioListModel.get(currentIndex).val
                }

                CheckBox {
                    id: audioPcCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Mute host PC speakers while streaming")
                    font.pointSize: 12
                    checked: !StreamingPreferences.playAudioOnHost
                    onCheckedChanged: StreamingPreferences.playAudioOnHost = !checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("You must restart any game currently in progress for this setting to take effect")
                }

                CheckBox {
                    id: muteOnFocusLossCheck
                    width: parent.width
                    hoverEnabled: true
                    visible: SystemProperties.hasDesktopEnvironment
                    text: qsTr("Mute audio stream when Farrowick is not the active window")
                    font.pointSize: 12
                    checked: StreamingPreferences.muteOnFocusLoss
                    onCheckedChanged: StreamingPreferences.muteOnFocusLoss = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Mutes Farrowick's audio when you Alt+Tab out of the stream or click on a different window.")
                }
            }
        }

        SettingsGroup {
            id: hostSettingsGroupBox
            heading: qsTr("Host Settings")

            Column {
                anchors.fill: parent
                spacing: 5

                CheckBox {
                    id: optimizeGameSettingsCheck
                    width: parent.width
                    text: qsTr("Optimize game settings for streaming")
                    font.pointSize: 12
                    checked: StreamingPreferences.gameOptimizations
                    onCheckedChanged: StreamingPreferences.gameOptimizations = checked
                }

                CheckBox {
                    id: quitAppAfterCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Quit app on host PC after ending stream")
                    font.pointSize: 12
                    checked: StreamingPreferences.quitAppAfter
                    onCheckedChanged: StreamingPreferences.quitAppAfter = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("This will close the app or game you are streaming when you end your stream. You will lose any unsaved progress!")
                }
            }
        }

        SettingsGroup {
            id: uiSettingsGroupBox
            heading: qsTr("UI Settings")

            Column {
                anchors.fill: parent
                spacing: 5

                Label {
                    width: parent.width
                    text: qsTr("Language")
                    font.pointSize: 12
                    wrapMode: Text.Wrap
                }

                AutoResizingComboBox {
                    id: languageComboBox
                    objectName: "languageComboBox"
                    textRole: "text"
                    // Each language by its own name, untranslated.
                    model: ListModel {
                        id: languageListModel
                        ListElement { text: qsTr("Automatic"); val: StreamingPreferences.LANG_AUTO }
                        ListElement { text: "Deutsch"; val: StreamingPreferences.LANG_DE }
                        ListElement { text: "English"; val: StreamingPreferences.LANG_EN }
                        ListElement { text: "Français"; val: StreamingPreferences.LANG_FR }
                        ListElement { text: "简体中文"; val: StreamingPreferences.LANG_ZH_CN }
                        ListElement { text: "Norwegian Bokmål"; val: StreamingPreferences.LANG_NB_NO }
                        ListElement { text: "русский"; val: StreamingPreferences.LANG_RU }
                        ListElement { text: "Español"; val: StreamingPreferences.LANG_ES }
                        ListElement { text: "日本語"; val: StreamingPreferences.LANG_JA }
                        ListElement { text: "Tiếng Việt"; val: StreamingPreferences.LANG_VI }
                        ListElement { text: "ภาษาไทย"; val: StreamingPreferences.LANG_TH }
                        ListElement { text: "한국어"; val: StreamingPreferences.LANG_KO }
                        ListElement { text: "Magyar"; val: StreamingPreferences.LANG_HU }
                        ListElement { text: "Nederlands"; val: StreamingPreferences.LANG_NL }
                        ListElement { text: "Svenska"; val: StreamingPreferences.LANG_SV }
                        ListElement { text: "Türkçe"; val: StreamingPreferences.LANG_TR }
                        ListElement { text: "繁體中文"; val: StreamingPreferences.LANG_ZH_TW }
                        ListElement { text: "Português"; val: StreamingPreferences.LANG_PT }
                        ListElement { text: "Português do Brasil"; val: StreamingPreferences.LANG_PT_BR }
                        ListElement { text: "Ελληνικά"; val: StreamingPreferences.LANG_EL }
                        ListElement { text: "Italiano"; val: StreamingPreferences.LANG_IT }
                        ListElement { text: "Język polski"; val: StreamingPreferences.LANG_PL }
                        ListElement { text: "Čeština"; val: StreamingPreferences.LANG_CS }
                        ListElement { text: "Български"; val: StreamingPreferences.LANG_BG }
                        ListElement { text: "தமிழ்"; val: StreamingPreferences.LANG_TA }
                    }

                    Component.onCompleted: {
                        currentIndex = settingsPage.indexOfVal(languageListModel, StreamingPreferences.language)
                        recalculateWidth()
                        activated(currentIndex)
                    }

                    onActivated: {
                        var chosen = languageListModel.get(currentIndex).val
                        if (StreamingPreferences.language === chosen) {
                            return
                        }
                        StreamingPreferences.language = chosen
                        StreamingPreferences.retranslate()
                        // The apps page does not survive a retranslation: the next back step
                        // returns to the first page.
                        var window = settingsPage.mainWindow()
                        if (window) {
                            window.clearOnBack = true
                        }
                        settingsPage.languageChanged()
                    }
                }

                Label {
                    width: parent.width
                    text: qsTr("GUI display mode")
                    font.pointSize: 12
                    wrapMode: Text.Wrap
                    visible: SystemProperties.hasDesktopEnvironment
                }

                AutoResizingComboBox {
                    id: uiDisplayModeComboBox
                    objectName: "uiDisplayModeComboBox"
                    visible: SystemProperties.hasDesktopEnvironment
                    textRole: "text"
                    model: ListModel {
                        id: uiDisplayModeListModel
                        ListElement { text: qsTr("Windowed"); val: StreamingPreferences.UI_WINDOWED }
                        ListElement { text: qsTr("Maximized"); val: StreamingPreferences.UI_MAXIMIZED }
                        ListElement { text: qsTr("Fullscreen"); val: StreamingPreferences.UI_FULLSCREEN }
                    }
                    Component.onCompleted: {
                        if (!SystemProperties.hasDesktopEnvironment) {
                            return
                        }
                        currentIndex = settingsPage.indexOfVal(uiDisplayModeListModel, StreamingPreferences.uiDisplayMode)
                        recalculateWidth()
                        activated(currentIndex)
                    }
                    onActivated: StreamingPreferences.uiDisplayMode = uiDisplayModeListModel.get(currentIndex).val
                }

                CheckBox {
                    id: connectionWarningsCheck
                    width: parent.width
                    text: qsTr("Show connection quality warnings")
                    font.pointSize: 12
                    checked: StreamingPreferences.connectionWarnings
                    onCheckedChanged: StreamingPreferences.connectionWarnings = checked
                }

                CheckBox {
                    id: configurationWarningsCheck
                    width: parent.width
                    text: qsTr("Show configuration warnings")
                    font.pointSize: 12
                    checked: StreamingPreferences.configurationWarnings
                    onCheckedChanged: StreamingPreferences.configurationWarnings = checked
                }

                CheckBox {
                    id: richPresenceCheck
                    width: parent.width
                    hoverEnabled: true
                    visible: SystemProperties.hasDiscordIntegration
                    text: qsTr("Chat app rich presence integration")
                    font.pointSize: 12
                    checked: StreamingPreferences.richPresence
                    onCheckedChanged: StreamingPreferences.richPresence = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Updates your chat app status to display the name of the game you're streaming.")
                }

                CheckBox {
                    id: keepAwakeCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Keep the display awake while streaming")
                    font.pointSize: 12
                    checked: StreamingPreferences.keepAwake
                    onCheckedChanged: StreamingPreferences.keepAwake = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Prevents the screensaver from starting or the display from going to sleep while streaming.")
                }
            }
        }
    }

    Column {
        id: settingsColumn2
        anchors.left: settingsColumn1.right
        width: settingsPage.width / 2
        padding: 10
        rightPadding: 20
        spacing: 15

        SettingsGroup {
            id: inputSettingsGroupBox
            heading: qsTr("Input Settings")

            Column {
                anchors.fill: parent
                spacing: 5

                CheckBox {
                    id: absoluteMouseCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Optimize mouse for remote desktop instead of games")
                    font.pointSize: 12
                    checked: StreamingPreferences.absoluteMouseMode
                    onCheckedChanged: StreamingPreferences.absoluteMouseMode = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 10000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("This enables seamless mouse control without capturing the client's mouse cursor. It is ideal for remote desktop usage but will not work in most games.") + " " +
                                  qsTr("You can toggle this while streaming using Ctrl+Alt+Shift+A.") + "\n\n" +
                                  qsTr("NOTE: Due to a bug in the host software, this option may not work properly if your host PC has multiple monitors.")
                }

                Row {
                    width: parent.width
                    spacing: 5

                    CheckBox {
                        id: captureSysKeysCheck
                        hoverEnabled: true
                        text: qsTr("Capture system keyboard shortcuts")
                        font.pointSize: 12
                        enabled: SystemProperties.hasDesktopEnvironment
                        checked: StreamingPreferences.captureSysKeysMode !== StreamingPreferences.CSK_OFF || !SystemProperties.hasDesktopEnvironment

                        ToolTip.delay: 1000
                        ToolTip.timeout: 10000
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("This enables the capture of system-wide keyboard shortcuts like Alt+Tab that would normally be handled by the client OS while streaming.") + "\n\n" +
                                      qsTr("NOTE: Certain keyboard shortcuts like Ctrl+Alt+Del on some operating systems cannot be intercepted by any application, including Farrowick.")
                    }

                    AutoResizingComboBox {
                        id: captureSysKeysModeComboBox
                        objectName: "captureSysKeysModeComboBox"
                        anchors.verticalCenter: captureSysKeysCheck.verticalCenter
                        maximumWidth: parent.width - captureSysKeysCheck.width - parent.spacing
                        enabled: captureSysKeysCheck.checked && captureSysKeysCheck.enabled
                        textRole: "text"
                        model: ListModel {
                            id: captureSysKeysModeListModel
                            ListElement { text: qsTr("in fullscreen"); val: StreamingPreferences.CSK_FULLSCREEN }
                            ListElement { text: qsTr("always"); val: StreamingPreferences.CSK_ALWAYS }
                        }

                        property bool initialized: false

                        function applyMode() {
                            if (!initialized) {
                                return
                            }
                            StreamingPreferences.captureSysKeysMode = enabled ? captureSysKeysModeListModel.get(currentIndex).val
                                                                              : StreamingPreferences.CSK_OFF
                        }

                        Component.onCompleted: {
                            currentIndex = settingsPage.indexOfVal(captureSysKeysModeListModel, StreamingPreferences.captureSysKeysMode)
                            recalculateWidth()
                            initialized = true
                            applyMode()
                        }

                        // Ticking the box stores the mode shown here; clearing it stores "off".
                        onActivated: applyMode()
                        onEnabledChanged: applyMode()
                    }
                }

                CheckBox {
                    id: absoluteTouchCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Use touchscreen as a virtual trackpad")
                    font.pointSize: 12
                    checked: !StreamingPreferences.absoluteTouchMode
                    onCheckedChanged: StreamingPreferences.absoluteTouchMode = !checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("When checked, the touchscreen acts like a trackpad. When unchecked, the touchscreen will directly control the mouse pointer.")
                }

                CheckBox {
                    id: swapMouseButtonsCheck
                    width: parent.width
                    text: qsTr("Swap left and right mouse buttons")
                    font.pointSize: 12
                    checked: StreamingPreferences.swapMouseButtons
                    onCheckedChanged: StreamingPreferences.swapMouseButtons = checked
                }

                CheckBox {
                    id: reverseScrollButtonsCheck
                    width: parent.width
                    text: qsTr("Reverse mouse scrolling direction")
                    font.pointSize: 12
                    checked: StreamingPreferences.reverseScrollDirection
                    onCheckedChanged: StreamingPreferences.reverseScrollDirection = checked
                }
            }
        }

        SettingsGroup {
            id: gamepadSettingsGroupBox
            heading: qsTr("Gamepad Settings")

            Column {
                anchors.fill: parent
                spacing: 5

                CheckBox {
                    id: swapFaceButtonsCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Swap A/B and X/Y gamepad buttons")
                    font.pointSize: 12
                    checked: StreamingPreferences.swapFaceButtons
                    onCheckedChanged: StreamingPreferences.swapFaceButtons = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("This switches gamepads into a button layout with A/B and X/Y swapped")
                }

                CheckBox {
                    id: singleControllerCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Force gamepad #1 always connected")
                    font.pointSize: 12
                    checked: !StreamingPreferences.multiController
                    onCheckedChanged: StreamingPreferences.multiController = !checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Forces a single gamepad to always stay connected to the host, even if no gamepads are actually connected to this PC.") + " " +
                                  qsTr("Only enable this option when streaming a game that doesn't support gamepads being connected after startup.")
                }

                CheckBox {
                    id: gamepadMouseCheck
                    width: parent.width
                    text: qsTr("Enable mouse control with gamepads by holding the 'Start' button")
                    font.pointSize: 12
                    checked: StreamingPreferences.gamepadMouse
                    onCheckedChanged: StreamingPreferences.gamepadMouse = checked
                }

                CheckBox {
                    id: backgroundGamepadCheck
                    width: parent.width
                    hoverEnabled: true
                    visible: SystemProperties.hasDesktopEnvironment
                    text: qsTr("Process gamepad input when Farrowick is in the background")
                    font.pointSize: 12
                    checked: StreamingPreferences.backgroundGamepad
                    onCheckedChanged: StreamingPreferences.backgroundGamepad = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Allows Farrowick to capture gamepad inputs even if it's not the current window in focus")
                }
            }
        }

        SettingsGroup {
            id: advancedSettingsGroupBox
            heading: qsTr("Advanced Settings")

            Column {
                anchors.fill: parent
                spacing: 5

                Label {
                    width: parent.width
                    text: qsTr("Video decoder")
                    font.pointSize: 12
                    wrapMode: Text.Wrap
                }

                AutoResizingComboBox {
                    id: decoderComboBox
                    objectName: "decoderComboBox"
                    textRole: "text"
                    model: ListModel {
                        id: decoderListModel
                        ListElement { text: qsTr("Automatic (Recommended)"); val: StreamingPreferences.VDS_AUTO }
                        ListElement { text: qsTr("Force software decoding"); val: StreamingPreferences.VDS_FORCE_SOFTWARE }
                        ListElement { text: qsTr("Force hardware decoding"); val: StreamingPreferences.VDS_FORCE_HARDWARE }
                    }
                    Component.onCompleted: {
                        currentIndex = settingsPage.indexOfVal(decoderListModel, StreamingPreferences.videoDecoderSelection)
                        recalculateWidth()
                        activated(currentIndex)
                    }
                    onActivated: StreamingPreferences.videoDecoderSelection = decoderListModel.get(currentIndex).val
                }

                Label {
                    width: parent.width
                    text: qsTr("Video codec")
                    font.pointSize: 12
                    wrapMode: Text.Wrap
                }

                AutoResizingComboBox {
                    id: codecComboBox
                    objectName: "codecComboBox"
                    textRole: "text"
                    model: ListModel {
                        id: codecListModel
                        ListElement { text: qsTr("Automatic (Recommended)"); val: StreamingPreferences.VCC_AUTO }
                        ListElement { text: qsTr("H.264"); val: StreamingPreferences.VCC_FORCE_H264 }
                        ListElement { text: qsTr("HEVC (H.265)"); val: StreamingPreferences.VCC_FORCE_HEVC }
                        ListElement { text: qsTr("AV1"); val: StreamingPreferences.VCC_FORCE_AV1 }
                    }
                    Component.onCompleted: {
                        currentIndex = settingsPage.indexOfVal(codecListModel, StreamingPreferences.videoCodecConfig)
                        recalculateWidth()
                        activated(currentIndex)
                    }
                    onActivated: StreamingPreferences.videoCodecConfig = codecListModel.get(currentIndex).val
                }

                Label {
                    width: parent.width
                    text: qsTr("Renderer")
                    font.pointSize: 12
                    wrapMode: Text.Wrap
                    visible: SystemProperties.isDarwin
                }

                AutoResizingComboBox {
                    id: rendererComboBox
                    objectName: "rendererComboBox"
                    visible: SystemProperties.isDarwin
                    textRole: "text"
                    model: ListModel {
                        id: rendererListModel
                        ListElement { text: qsTr("Automatic (Recommended)"); val: StreamingPreferences.RS_AUTO }
                        ListElement { text: qsTr("Vulkan"); val: StreamingPreferences.RS_VULKAN }
                        ListElement { text: qsTr("Metal"); val: StreamingPreferences.RS_METAL }
                        ListElement { text: qsTr("AVSampleBufferDisplayLayer"); val: StreamingPreferences.RS_AVSBDL }
                    }
                    // Hidden or not, a stored renderer outside the list gives way to the first.
                    Component.onCompleted: {
                        currentIndex = settingsPage.indexOfVal(rendererListModel, StreamingPreferences.rendererSelection)
                        recalculateWidth()
                        activated(currentIndex)
                    }
                    onActivated: StreamingPreferences.rendererSelection = rendererListModel.get(currentIndex).val
                }

                CheckBox {
                    id: yuv444Check
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Enable YUV 4:4:4")
                    font.pointSize: 12
                    checked: StreamingPreferences.enableYUV444
                    onCheckedChanged: {
                        // The first evaluation only shows the stored value.
                        if (StreamingPreferences.enableYUV444 !== checked) {
                            StreamingPreferences.enableYUV444 = checked
                            settingsPage.updateBitrateForSelection()
                        }
                    }

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Good for streaming desktop and text-heavy games, but not recommended for fast-paced games.")
                }

                CheckBox {
                    id: unlockBitrateCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Unlock bitrate limit (Experimental)")
                    font.pointSize: 12
                    checked: StreamingPreferences.unlockBitrate
                    onCheckedChanged: {
                        // The first evaluation only shows the stored value.
                        if (StreamingPreferences.unlockBitrate === checked) {
                            return
                        }
                        StreamingPreferences.unlockBitrate = checked
                        settingsPage.setBitrate(Math.min(StreamingPreferences.bitrateKbps, slider.to))
                    }

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("This unlocks extremely high video bitrates for use with Brindlow hosts. It should only be used when streaming over an Ethernet LAN connection.")
                }

                CheckBox {
                    id: enableMdnsCheck
                    width: parent.width
                    text: qsTr("Automatically find PCs on the local network (Recommended)")
                    font.pointSize: 12
                    checked: StreamingPreferences.enableMdns
                    onCheckedChanged: {
                        if (StreamingPreferences.enableMdns === checked) {
                            return
                        }
                        StreamingPreferences.enableMdns = checked
                        // Discovery follows the new choice at once.
                        var window = settingsPage.mainWindow()
                        if (window && window.pollingActive) {
                            ComputerManager.stopPollingAsync()
                            ComputerManager.startPolling()
                        }
                    }
                }

                CheckBox {
                    id: detectNetworkBlockingCheck
                    width: parent.width
                    text: qsTr("Automatically detect blocked connections (Recommended)")
                    font.pointSize: 12
                    checked: StreamingPreferences.detectNetworkBlocking
                    onCheckedChanged: StreamingPreferences.detectNetworkBlocking = checked
                }

                CheckBox {
                    id: performanceOverlayCheck
                    width: parent.width
                    hoverEnabled: true
                    text: qsTr("Show performance stats while streaming")
                    font.pointSize: 12
                    checked: StreamingPreferences.showPerformanceOverlay
                    onCheckedChanged: StreamingPreferences.showPerformanceOverlay = checked

                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Display real-time stream performance information while streaming.") + "\n\n" +
                                  qsTr("You can toggle it at any time while streaming using Ctrl+Alt+Shift+S or Select+L1+R1+X.") + "\n\n" +
                                  qsTr("The performance overlay is not supported on streaming boxes or single-board computers.")
                }
            }
        }
    }
}

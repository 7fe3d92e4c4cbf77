import QtQuick
import QtQuick.Shapes
import QtQuick.Templates as T

// The looks of every control the launcher shows, each an inline component used as
// GameThemeStyles.<Name>. Everything paints with plain items, images and shapes, so the
// software renderer draws it exactly like the hardware one.
//
// A control's background, content item, indicator, handle and popup are built as ordinary
// properties ("face", "label", ...) and handed to the control once it is complete. Binding them
// directly where an inline component is declared crashes the Qt 6.4 QML engine as soon as the
// component is used from another file; for the same reason the drop-down item, a component of
// its own, lives in GameTheme. A window that wants its own caption sets "label".
QtObject {
    id: styles

    // The caption of a button: white, centred, dimmed while the button is disabled.
    component ButtonLabel: Text {
        textFormat: Text.PlainText
        color: GameTheme.brushes.textPrimary
        opacity: enabled ? 1.0 : 0.55
        font.family: GameTheme.fonts.family
        font.pixelSize: GameTheme.fonts.controlSize
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    // A label of the settings panel.
    component PanelLabel: Text {
        textFormat: Text.PlainText
        color: GameTheme.brushes.panelLabel
        font.family: GameTheme.fonts.family
        font.pixelSize: GameTheme.fonts.controlSize
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }

    // Shows keyboard focus around buttons whose face is a picture.
    component FocusRing: Rectangle {
        property T.Control control
        anchors.fill: parent
        anchors.margins: -2
        radius: 3
        color: "transparent"
        border.width: 1
        border.color: GameTheme.brushes.focusRing
        visible: control !== null && control.visualFocus
    }

    // The round Play button: its picture, a warm glow around it while it can be pressed, and
    // its caption centred.
    component PlayButton: T.Button {
        id: playButton

        property url normalImage: Qt.resolvedUrl("../Images/play_button_normal.png")
        property url hoverImage: Qt.resolvedUrl("../Images/play_button_hover.png")
        property url disabledImage: Qt.resolvedUrl("../Images/play_button_disable.png")
        property color glowColor: GameTheme.brushes.playGlow
        property real glowRadius: 50

        property Item face: Item {
            implicitWidth: 162
            implicitHeight: 162
            scale: playButton.down ? 0.98 : 1.0

            // A blurred disc behind the picture: a radial gradient that fades out over the glow
            // radius, the way a depthless drop shadow of a round picture looks.
            Shape {
                id: glow

                readonly property real edge: (parent.width / 2) / (width / 2)

                function tint(alpha) {
                    const c = playButton.glowColor
                    return Qt.rgba(c.r, c.g, c.b, alpha)
                }

                visible: playButton.enabled
                x: -playButton.glowRadius
                y: -playButton.glowRadius
                width: parent.width + 2 * playButton.glowRadius
                height: parent.height + 2 * playButton.glowRadius

                ShapePath {
                    strokeWidth: -1
                    strokeColor: "transparent"
                    fillGradient: RadialGradient {
                        centerX: glow.width / 2
                        centerY: glow.height / 2
                        centerRadius: glow.width / 2
                        focalX: glow.width / 2
                        focalY: glow.height / 2
                        GradientStop { position: 0.0; color: glow.tint(1.0) }
                        GradientStop { position: glow.edge * 0.8; color: glow.tint(0.85) }
                        GradientStop { position: glow.edge; color: glow.tint(0.5) }
                        GradientStop { position: glow.edge + (1 - glow.edge) * 0.17; color: glow.tint(0.3) }
                        GradientStop { position: glow.edge + (1 - glow.edge) * 0.36; color: glow.tint(0.15) }
                        GradientStop { position: glow.edge + (1 - glow.edge) * 0.55; color: glow.tint(0.06) }
                        GradientStop { position: glow.edge + (1 - glow.edge) * 0.75; color: glow.tint(0.02) }
                        GradientStop { position: 1.0; color: glow.tint(0.0) }
                    }
                    PathAngleArc {
                        centerX: glow.width / 2
                        centerY: glow.height / 2
                        radiusX: glow.width / 2
                        radiusY: glow.height / 2
                        startAngle: 0
                        sweepAngle: 360
                    }
                }
            }

            Image {
                anchors.fill: parent
                source: !playButton.enabled ? playButton.disabledImage
                      : playButton.hovered ? playButton.hoverImage
                      : playButton.normalImage
                fillMode: Image.Stretch
                smooth: true
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: -3
                radius: width / 2
                color: "transparent"
                border.width: 2
                border.color: GameTheme.brushes.focusRing
                visible: playButton.visualFocus
            }
        }

        property Item label: ButtonLabel {
            text: playButton.text
            font.pixelSize: 26
            font.bold: true
        }

        implicitWidth: 162
        implicitHeight: 162
        padding: 0
        hoverEnabled: true
        // The caption is drawn by the label, which the window may replace.
        Accessible.name: label.text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        // Only the disc reacts to the mouse, not the corners of its square.
        containmentMask: QtObject {
            function contains(point: point): bool {
                const rx = playButton.width / 2
                const ry = playButton.height / 2
                if (rx <= 0 || ry <= 0)
                    return false
                const dx = (point.x - rx) / rx
                const dy = (point.y - ry) / ry
                return dx * dx + dy * dy <= 1
            }
        }

        HoverHandler {
            enabled: playButton.enabled
            cursorShape: Qt.PointingHandCursor
        }

        Component.onCompleted: {
            background = face
            contentItem = label
        }
    }

    // The web site and support buttons: a picture that lights up under the mouse, text centred.
    component LinkButton: T.Button {
        id: linkButton

        property url normalImage: Qt.resolvedUrl("../Images/background-button-link.png")
        property url hoverImage: Qt.resolvedUrl("../Images/background-button-link-hover.png")

        property Item face: Item {
            implicitWidth: 113
            implicitHeight: 40
            opacity: !linkButton.enabled ? 0.5 : linkButton.down ? 0.8 : 1.0

            Image {
                anchors.fill: parent
                source: linkButton.hovered || linkButton.visualFocus ? linkButton.hoverImage
                                                                     : linkButton.normalImage
                fillMode: Image.Stretch
            }
            FocusRing {
                control: linkButton
            }
        }

        property Item label: ButtonLabel {
            text: linkButton.text
        }

        implicitWidth: 113
        implicitHeight: 40
        padding: 4
        hoverEnabled: true
        Accessible.name: label.text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        HoverHandler {
            enabled: linkButton.enabled
            cursorShape: Qt.PointingHandCursor
        }

        Component.onCompleted: {
            background = face
            contentItem = label
        }
    }

    // The hint of a picture-only control: shown below it (above it with `above`) while the
    // pointer rests on it or the keyboard focus is on it, kept inside the window.
    component Hint: T.ToolTip {
        id: hint

        property T.Control control
        property bool above: false

        parent: control
        visible: control !== null && (control.hovered || control.visualFocus) && text !== ""
        delay: 500
        // Shown and hidden by the binding alone.
        closePolicy: T.Popup.NoAutoClose
        x: control !== null ? (control.width - implicitWidth) / 2 : 0
        y: above ? -implicitHeight - 6 : (control !== null ? control.height + 6 : 0)
        margins: 6
        padding: 6
        leftPadding: 9
        rightPadding: 9
        implicitWidth: Math.min(implicitContentWidth + leftPadding + rightPadding, 320)
        implicitHeight: implicitContentHeight + topPadding + bottomPadding

        property Item words: Text {
            textFormat: Text.PlainText
            text: hint.text
            color: GameTheme.brushes.textPrimary
            font.family: GameTheme.fonts.family
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        property Item frame: Rectangle {
            color: GameTheme.brushes.panelBackground
            border.width: 1
            border.color: GameTheme.brushes.panelBorder
            radius: 3
        }

        Component.onCompleted: {
            contentItem = words
            background = frame
        }
    }

    // Header and social buttons: a borderless picture, its hover picture under the mouse. The
    // text is never drawn; it names the button for screen readers. A button with a `toolTip`
    // shows it below itself while the pointer rests on it or the keyboard focus is on it.
    component ImageButton: T.Button {
        id: imageButton

        property url normalImage
        property url hoverImage
        property string toolTip

        property T.ToolTip hint: Hint {
            control: imageButton
            text: imageButton.toolTip
        }

        property Item face: Item {
            implicitWidth: 50
            implicitHeight: 50
            opacity: !imageButton.enabled ? 0.45 : imageButton.down ? 0.75 : 1.0

            Image {
                anchors.fill: parent
                source: imageButton.hovered || imageButton.visualFocus ? imageButton.hoverImage
                                                                       : imageButton.normalImage
                fillMode: Image.Stretch
            }
            FocusRing {
                control: imageButton
            }
        }

        implicitWidth: 50
        implicitHeight: 50
        padding: 0
        hoverEnabled: true
        Accessible.name: text
        Accessible.description: toolTip
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        HoverHandler {
            enabled: imageButton.enabled
            cursorShape: Qt.PointingHandCursor
        }

        Component.onCompleted: background = face
    }

    // The pause control beside the progress bar: a round face with the pause sign, or the play
    // sign while it is checked (the download is paused). The text is never drawn; it names the
    // control for screen readers, and the hint above it says what a press does.
    component PauseButton: T.Button {
        id: pauseButton

        property string toolTip

        property T.ToolTip hint: Hint {
            control: pauseButton
            text: pauseButton.toolTip
            above: true
        }

        property Item face: Item {
            implicitWidth: 24
            implicitHeight: 24
            opacity: !pauseButton.enabled ? 0.45 : pauseButton.down ? 0.75 : 1.0

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: pauseButton.hovered || pauseButton.visualFocus
                       ? GameTheme.brushes.pauseFaceHover : GameTheme.brushes.pauseFace
                border.width: 1
                border.color: GameTheme.brushes.accent
            }
            Row {
                objectName: "PauseSign"
                visible: !pauseButton.checked
                anchors.centerIn: parent
                spacing: 3

                Rectangle {
                    width: 3
                    height: 10
                    color: GameTheme.brushes.textPrimary
                }
                Rectangle {
                    width: 3
                    height: 10
                    color: GameTheme.brushes.textPrimary
                }
            }
            Shape {
                objectName: "ResumeSign"
                visible: pauseButton.checked
                // A triangle looks centred a little right of the middle.
                x: (parent.width - width) / 2 + 1
                y: (parent.height - height) / 2
                width: 9
                height: 10

                ShapePath {
                    strokeWidth: -1
                    strokeColor: "transparent"
                    fillColor: GameTheme.brushes.textPrimary
                    startX: 0
                    startY: 0
                    PathLine { x: 9; y: 5 }
                    PathLine { x: 0; y: 10 }
                    PathLine { x: 0; y: 0 }
                }
            }
            FocusRing {
                control: pauseButton
            }
        }

        implicitWidth: 24
        implicitHeight: 24
        padding: 0
        hoverEnabled: true
        Accessible.name: text
        Accessible.description: toolTip
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        HoverHandler {
            enabled: pauseButton.enabled
            cursorShape: Qt.PointingHandCursor
        }

        Component.onCompleted: background = face
    }

    // Buttons of the settings panel and of message boxes: a dark amber gradient that turns over
    // under the mouse and back while pressed.
    component PanelButton: T.Button {
        id: panelButton

        property Item face: Rectangle {
            readonly property bool reversed: panelButton.hovered && !panelButton.down
            readonly property color topColor: reversed ? GameTheme.brushes.panelButtonBottom
                                                       : GameTheme.brushes.panelButtonTop
            readonly property color bottomColor: reversed ? GameTheme.brushes.panelButtonTop
                                                          : GameTheme.brushes.panelButtonBottom

            implicitWidth: 100
            implicitHeight: 48
            opacity: panelButton.enabled ? 1.0 : 0.5
            border.width: 2
            border.color: panelButton.visualFocus ? GameTheme.brushes.panelButtonBorderFocus
                                                  : GameTheme.brushes.panelButtonBorder
            gradient: Gradient {
                GradientStop { position: 0.0; color: panelButton.face.topColor }
                GradientStop { position: 1.0; color: panelButton.face.bottomColor }
            }
        }

        property Item label: ButtonLabel {
            text: panelButton.text
            font.pixelSize: 16
        }

        implicitWidth: Math.max(100, implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: 48
        leftPadding: 14
        rightPadding: 14
        hoverEnabled: true
        Accessible.name: label.text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        HoverHandler {
            enabled: panelButton.enabled
            cursorShape: Qt.PointingHandCursor
        }

        Component.onCompleted: {
            background = face
            contentItem = label
        }
    }

    component ThemedTextField: T.TextField {
        id: textField

        property Item face: Rectangle {
            implicitWidth: 200
            implicitHeight: 28
            color: !textField.enabled ? GameTheme.brushes.inputBackgroundDisabled
                 : textField.hovered || textField.activeFocus ? GameTheme.brushes.inputBackgroundHover
                 : GameTheme.brushes.inputBackground
            border.width: 1
            border.color: textField.activeFocus ? GameTheme.brushes.inputBorderFocus
                        : textField.hovered ? GameTheme.brushes.inputBorderHover
                        : GameTheme.brushes.inputBorder
        }

        implicitWidth: 200
        implicitHeight: 28
        leftPadding: 8
        rightPadding: 8
        topPadding: 0
        bottomPadding: 0
        verticalAlignment: TextInput.AlignVCenter
        hoverEnabled: true
        font.family: GameTheme.fonts.family
        font.pixelSize: GameTheme.fonts.controlSize
        color: enabled ? GameTheme.brushes.inputText : GameTheme.brushes.textDisabled
        selectionColor: GameTheme.brushes.accent
        selectedTextColor: GameTheme.brushes.selectedText
        selectByMouse: true

        Component.onCompleted: background = face
    }

    // A drop-down list in the look of the text box, with a list of the same make.
    component ThemedComboBox: T.ComboBox {
        id: comboBox

        readonly property int rowHeight: 26
        readonly property int visibleRows: 8

        property Item face: Rectangle {
            implicitWidth: 200
            implicitHeight: 28
            color: !comboBox.enabled ? GameTheme.brushes.inputBackgroundDisabled
                 : comboBox.hovered || comboBox.popup.visible ? GameTheme.brushes.inputBackgroundHover
                 : GameTheme.brushes.inputBackground
            border.width: 1
            border.color: comboBox.visualFocus || comboBox.popup.visible ? GameTheme.brushes.inputBorderFocus
                        : comboBox.hovered ? GameTheme.brushes.inputBorderHover
                        : GameTheme.brushes.inputBorder
        }

        property Item label: Text {
            textFormat: Text.PlainText
            text: comboBox.displayText
            font: comboBox.font
            color: comboBox.enabled ? GameTheme.brushes.inputText : GameTheme.brushes.textDisabled
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        property Item arrow: Shape {
            x: comboBox.width - width - 10
            y: (comboBox.height - height) / 2
            width: 10
            height: 6
            rotation: comboBox.popup.visible ? 180 : 0
            opacity: comboBox.enabled ? 1.0 : 0.4

            ShapePath {
                strokeWidth: 1.6
                strokeColor: comboBox.hovered || comboBox.visualFocus || comboBox.popup.visible
                             ? GameTheme.brushes.accentLight : GameTheme.brushes.accent
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.RoundJoin
                startX: 1
                startY: 1
                PathLine { x: 5; y: 5 }
                PathLine { x: 9; y: 1 }
            }
        }

        property T.Popup list: T.Popup {
            id: list

            property Item rows: ListView {
                // The combo box that the theme's item delegate reads its texts from.
                readonly property T.ComboBox comboBox: comboBox

                clip: true
                implicitHeight: contentHeight
                model: comboBox.popup.visible ? comboBox.delegateModel : null
                currentIndex: comboBox.highlightedIndex
                boundsBehavior: Flickable.StopAtBounds
                // Keeps the wheel inside the list instead of passing it to the window.
                interactive: contentHeight > height
            }

            property Item frame: Rectangle {
                color: GameTheme.brushes.popupBackground
                border.width: 1
                border.color: GameTheme.brushes.popupBorder
            }

            y: comboBox.height + 2
            width: comboBox.width
            implicitHeight: Math.min(comboBox.count, comboBox.visibleRows) * comboBox.rowHeight
                            + topPadding + bottomPadding
            padding: 1

            Component.onCompleted: {
                contentItem = rows
                background = frame
            }
        }

        implicitWidth: 200
        implicitHeight: 28
        leftPadding: 8
        rightPadding: 8 + 20
        hoverEnabled: true
        font.family: GameTheme.fonts.family
        font.pixelSize: GameTheme.fonts.controlSize

        delegate: GameTheme.comboBoxItem

        HoverHandler {
            enabled: comboBox.enabled
            cursorShape: Qt.PointingHandCursor
        }

        Component.onCompleted: {
            background = face
            contentItem = label
            indicator = arrow
            popup = list
        }
    }

    component ThemedCheckBox: T.CheckBox {
        id: checkBox

        property Item box: Rectangle {
            x: checkBox.leftPadding
            y: checkBox.topPadding + (checkBox.availableHeight - height) / 2
            implicitWidth: 18
            implicitHeight: 18
            opacity: checkBox.enabled ? 1.0 : 0.45
            color: checkBox.hovered && !checkBox.down ? GameTheme.brushes.inputBackgroundHover
                                                      : GameTheme.brushes.inputBackground
            border.width: 1
            border.color: checkBox.visualFocus ? GameTheme.brushes.inputBorderFocus
                        : checkBox.hovered ? GameTheme.brushes.inputBorderHover
                        : GameTheme.brushes.inputBorder

            Shape {
                anchors.fill: parent
                visible: checkBox.checkState === Qt.Checked

                ShapePath {
                    strokeWidth: 2.2
                    strokeColor: checkBox.hovered ? GameTheme.brushes.accentLight : GameTheme.brushes.checkMark
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    joinStyle: ShapePath.RoundJoin
                    startX: 4.5
                    startY: 9.5
                    PathLine { x: 7.5; y: 12.5 }
                    PathLine { x: 13.5; y: 5.5 }
                }
            }
        }

        property Item label: Text {
            textFormat: Text.PlainText
            leftPadding: checkBox.box.width + checkBox.spacing
            text: checkBox.text
            font: checkBox.font
            color: !checkBox.enabled ? GameTheme.brushes.textDisabled
                 : checkBox.hovered ? GameTheme.brushes.textPrimary
                 : GameTheme.brushes.textSecondary
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
        }

        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                 implicitContentHeight + topPadding + bottomPadding,
                                 implicitIndicatorHeight + topPadding + bottomPadding)
        padding: 0
        spacing: 8
        hoverEnabled: true
        Accessible.name: text
        font.family: GameTheme.fonts.family
        font.pixelSize: GameTheme.fonts.controlSize

        HoverHandler {
            enabled: checkBox.enabled
            cursorShape: Qt.PointingHandCursor
        }

        Component.onCompleted: {
            indicator = box
            contentItem = label
        }
    }

    // A slider over whole steps, with a tick under every step.
    component ThemedSlider: T.Slider {
        id: slider

        property Item track: Item {
            x: slider.leftPadding
            y: slider.topPadding
            width: slider.availableWidth
            height: slider.availableHeight
            implicitWidth: 200
            implicitHeight: 16
            opacity: slider.enabled ? 1.0 : 0.45

            Rectangle {
                id: groove

                y: 4
                width: parent.width
                height: 4
                radius: 2
                color: GameTheme.brushes.sliderGroove

                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: GameTheme.brushes.sliderFill
                }
            }

            Shape {
                id: ticks

                readonly property int count: slider.stepSize > 0
                                             ? Math.floor((slider.to - slider.from) / slider.stepSize) + 1 : 0

                y: groove.y + groove.height + 4
                width: parent.width
                height: 4

                ShapePath {
                    strokeWidth: 1
                    strokeColor: GameTheme.brushes.sliderTick
                    fillColor: "transparent"
                    PathMultiline {
                        paths: {
                            const lines = []
                            for (let i = 0; i < ticks.count; ++i) {
                                const x = Math.round(i / Math.max(1, ticks.count - 1) * (ticks.width - 1)) + 0.5
                                lines.push([Qt.point(x, 0), Qt.point(x, ticks.height)])
                            }
                            return lines
                        }
                    }
                }
            }
        }

        property Item knob: Rectangle {
            x: slider.leftPadding + slider.visualPosition * slider.availableWidth - width / 2
            y: slider.topPadding + 6 - height / 2
            implicitWidth: 14
            implicitHeight: 14
            radius: 7
            color: slider.hovered || slider.pressed ? GameTheme.brushes.sliderHandleHover
                                                    : GameTheme.brushes.sliderHandle
            border.width: slider.visualFocus || slider.pressed ? 2 : 1
            border.color: slider.visualFocus || slider.pressed ? GameTheme.brushes.accent
                                                               : GameTheme.brushes.panelBorder
            opacity: slider.enabled ? 1.0 : 0.45
        }

        from: 0
        to: 9
        stepSize: 1
        snapMode: T.Slider.SnapAlways
        implicitWidth: 200
        implicitHeight: 28
        leftPadding: 7
        rightPadding: 7
        topPadding: 6
        bottomPadding: 6
        hoverEnabled: true

        HoverHandler {
            enabled: slider.enabled
            cursorShape: Qt.PointingHandCursor
        }

        Component.onCompleted: {
            background = track
            handle = knob
        }
    }

    // The update progress: no track of its own, a teal bar over the window's picture.
    component ThemedProgressBar: T.ProgressBar {
        id: progressBar

        property Item frame: Rectangle {
            implicitWidth: 200
            implicitHeight: 18
            color: GameTheme.brushes.progressBackground
            border.width: 1
            border.color: GameTheme.brushes.progressFrame
        }

        property Item fill: Item {
            implicitWidth: 198
            implicitHeight: 16

            Rectangle {
                width: progressBar.visualPosition * parent.width
                height: parent.height
                gradient: GameTheme.brushes.progressFill
            }
        }

        from: 0
        to: 100
        padding: 1
        implicitWidth: 200
        implicitHeight: 18

        Component.onCompleted: {
            background = frame
            contentItem = fill
        }
    }

    // A modal message over the whole window. It takes every click and key until one of its
    // buttons is chosen: Enter chooses OK or Yes, Escape OK or No. Results: 1 OK, 2 Yes, 3 No.
    component MessageBox: FocusScope {
        id: messageBox

        property string caption
        property string message
        property bool yesNo: false
        property string okText: "OK"
        property string yesText: "Yes"
        property string noText: "No"

        // Where keyboard focus was before the box opened, so that it can go back there.
        property Item returnFocusTo: null
        property int returnFocusReason: Qt.OtherFocusReason

        signal closed(int result)

        function open(caption, message, yesNo, okText, yesText, noText) {
            messageBox.caption = caption || ""
            messageBox.message = message || ""
            messageBox.yesNo = !!yesNo
            messageBox.okText = okText || "OK"
            messageBox.yesText = yesText || "Yes"
            messageBox.noText = noText || "No"
            const focused = messageBox.Window.activeFocusItem
            // Opened again while it is up, it keeps its way back.
            if (focused !== messageBox) {
                returnFocusTo = focused
                returnFocusReason = focused && focused.visualFocus ? Qt.TabFocusReason
                                                                   : Qt.OtherFocusReason
            }
            visible = true
            forceActiveFocus()
        }

        function finish(result) {
            if (!visible)
                return
            visible = false
            if (returnFocusTo)
                returnFocusTo.forceActiveFocus(returnFocusReason)
            returnFocusTo = null
            closed(result)
        }

        visible: false
        Accessible.role: Accessible.Dialog
        Accessible.name: caption
        Accessible.description: message

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                finish(yesNo ? 2 : 1)
            else if (event.key === Qt.Key_Escape)
                finish(yesNo ? 3 : 1)
            event.accepted = true
        }
        Keys.onReleased: (event) => { event.accepted = true }

        Rectangle {
            anchors.fill: parent
            color: GameTheme.brushes.dialogCover
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            onWheel: (wheel) => { wheel.accepted = true }
        }

        Rectangle {
            id: panel

            anchors.centerIn: parent
            width: Math.min(parent.width - 80, 460)
            height: body.implicitHeight + 2 * 20
            color: GameTheme.brushes.panelBackground
            border.width: 2
            border.color: GameTheme.brushes.panelBorder

            Column {
                id: body

                x: 24
                y: 20
                width: panel.width - 2 * 24
                spacing: 12

                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: messageBox.caption
                    visible: text.length > 0
                    color: GameTheme.brushes.dialogCaption
                    font.family: GameTheme.fonts.family
                    font.pixelSize: 17
                    font.bold: true
                    wrapMode: Text.Wrap
                }

                Rectangle {
                    width: parent.width
                    height: 1
                    visible: messageBox.caption.length > 0
                    color: GameTheme.brushes.dialogSeparator
                }

                Text {
                    objectName: "MessageBoxMessageText"
                    textFormat: Text.PlainText  // may come from a server: "<img src=...>" must not load
                    width: parent.width
                    text: messageBox.message
                    color: GameTheme.brushes.dialogText
                    font.family: GameTheme.fonts.family
                    font.pixelSize: 14
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                }

                Item {
                    width: parent.width
                    height: 4
                }

                Row {
                    anchors.right: parent.right
                    spacing: 12

                    PanelButton {
                        objectName: "MessageBoxOkButton"
                        visible: !messageBox.yesNo
                        implicitHeight: 38
                        focusPolicy: Qt.NoFocus
                        text: messageBox.okText
                        onClicked: messageBox.finish(1)
                    }
                    PanelButton {
                        objectName: "MessageBoxYesButton"
                        visible: messageBox.yesNo
                        implicitHeight: 38
                        focusPolicy: Qt.NoFocus
                        text: messageBox.yesText
                        onClicked: messageBox.finish(2)
                    }
                    PanelButton {
                        objectName: "MessageBoxNoButton"
                        visible: messageBox.yesNo
                        implicitHeight: 38
                        focusPolicy: Qt.NoFocus
                        text: messageBox.noText
                        onClicked: messageBox.finish(3)
                    }
                }
            }
        }
    }
}

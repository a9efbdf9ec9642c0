; The Windows installer of Zelvo. scripts/package-windows.sh gathers the program folder's files in
; a staging folder, lists them in an include file and runs makensis with these definitions:
;   VERSION   the project version, four numbers (1.0.0.1)
;   STAGE     the staging folder: exactly the files of the program folder (the zip holds the same)
;   FILES     the include file with the macros ZelvoInstallFiles and ZelvoRemoveFiles
;   OUTFILE   the installer to write
;   ICON      (optional) the window's icon, for the installer and the uninstaller
; The installer puts the programs into one folder ($PROGRAMFILES64\Zelvo), adds the marker
; zelvo.installed beside them, so that an installed copy keeps the user's files under %APPDATA% and
; %LOCALAPPDATA%, a start menu folder, and the uninstaller with its Add/Remove Programs entry.
; Unattended use: zelvo-VERSION-setup.exe /S [/D=FOLDER], then "FOLDER\uninstall.exe" /S.

Unicode true
Target amd64-unicode

!ifndef VERSION | STAGE | FILES | OUTFILE
!error "VERSION, STAGE, FILES and OUTFILE must be defined: build the installer with scripts/package-windows.sh"
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include "${FILES}"

!define PRODUCT "Zelvo"
!define PUBLISHER "The Zelvo developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zelvo"
; The start menu entries. The uninstaller removes the names of both languages, since the one who
; removes Zelvo may use another language than the one who installed it.
!define MENU_DIR "$SMPROGRAMS\Zelvo"
!define PROMPT_LINK_EN "Zelvo command prompt"
!define PROMPT_LINK_JA "Zelvo コマンド プロンプト"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Zelvo"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "MIT License, see LICENSE.txt"

!define MUI_ABORTWARNING
!ifdef ICON
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!endif
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "run Zelvo now" box: it would start the window as the administrator who installed it, with
; that account's %APPDATA%, not as the user who works with it.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one for a system whose language is neither; otherwise the installer
; speaks the user interface language of Windows, as Zelvo itself does.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

LangString PromptLink ${LANG_ENGLISH} "${PROMPT_LINK_EN}"
LangString PromptLink ${LANG_JAPANESE} "${PROMPT_LINK_JA}"
LangString PromptDescription ${LANG_ENGLISH} "A command prompt that finds zelvo-cli"
LangString PromptDescription ${LANG_JAPANESE} "zelvo-cli を使えるコマンド プロンプト"
LangString WindowDescription ${LANG_ENGLISH} "Programs the flash of a microcontroller"
LangString WindowDescription ${LANG_JAPANESE} "マイコンのフラッシュを書き込みます"
LangString CannotWrite ${LANG_ENGLISH} "Cannot write $INSTDIR\zelvo.installed."
LangString CannotWrite ${LANG_JAPANESE} "$INSTDIR\zelvo.installed を書き込めません。"

Function .onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Function un.onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Section "Zelvo"
    SectionIn RO
    ; Over an earlier copy: its own uninstaller removes its files first (in place, keeping the
    ; folder), so that nothing of the old version stays behind.
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
        ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    ${EndIf}

    !insertmacro ZelvoInstallFiles

    ; Empty: only its presence counts.
    ClearErrors
    FileOpen $0 "$INSTDIR\zelvo.installed" w
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "$(CannotWrite)" /SD IDOK
        Abort
    ${EndIf}
    FileClose $0

    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; zelvo-cli is a console program: opened from Explorer its window closes as soon as it ends.
    ; The prompt starts in the user's own folder (where write files and copies belong; the program
    ; folder is not writable) with the program folder on its PATH.
    CreateDirectory "${MENU_DIR}"
    !if /FileExists "${STAGE}/zelvo.exe"
    CreateShortCut "${MENU_DIR}\Zelvo.lnk" "$INSTDIR\zelvo.exe" "" "$INSTDIR\zelvo.exe" 0 \
        SW_SHOWNORMAL "" "$(WindowDescription)"
    !endif
    CreateShortCut "${MENU_DIR}\$(PromptLink).lnk" "$SYSDIR\cmd.exe" \
        '/k "cd /d "%USERPROFILE%" && set "PATH=$INSTDIR;%PATH%""' "$SYSDIR\cmd.exe" 0 \
        SW_SHOWNORMAL "" "$(PromptDescription)"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    !if /FileExists "${STAGE}/zelvo.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\zelvo.exe",0'
    !endif
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the installer put there and nothing else: the user's files under %APPDATA%\Zelvo
; and %LOCALAPPDATA%\Zelvo stay, and so does the program folder if someone added files to it.
Section "Uninstall"
    !insertmacro ZelvoRemoveFiles
    Delete "$INSTDIR\zelvo.installed"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    Delete "${MENU_DIR}\Zelvo.lnk"
    Delete "${MENU_DIR}\${PROMPT_LINK_EN}.lnk"
    Delete "${MENU_DIR}\${PROMPT_LINK_JA}.lnk"
    RMDir "${MENU_DIR}"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

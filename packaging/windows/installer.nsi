; The installer for 64-bit Windows, dist/ostrevo-<version>-windows-x64-setup.exe, made by
; scripts/windows.sh --installer with Debian's makensis:
;
;   makensis -INPUTCHARSET UTF8 -DOSTREVO_BUILD=<folder> -DOSTREVO_OUTFILE=<setup.exe>
;            [-DOSTREVO_WINDOW] installer.nsi
;
; OSTREVO_BUILD holds settings.nsh (the version, the maker, the icon: written by the build),
; install_files.nsh and uninstall_files.nsh (every file of the Windows zip's folder:
; packaging/windows/installer_lists.py). OSTREVO_WINDOW says the window
; is among the files: then the Start-menu entry starts it, and the component "Otwórz za pomocą"
; offers "Otwórz w programie Ostrevo" for the eight suffixes.
;
; It installs for all users into Program Files (asking for administrator rights) or for the
; current user alone into their own programs folder, without them; silently with /S, and per
; user with /CurrentUser (/AllUsers for all). It writes the files, one Start-menu entry, the
; uninstaller and its entry in Apps & Features (the Uninstall key) and, if chosen, the "Open
; with" entries; the uninstaller takes away exactly these. An earlier installation in the same
; mode is first removed by its own uninstaller; one in the other mode stays beside it.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "${OSTREVO_BUILD}/settings.nsh"

!define OSTREVO_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ostrevo"
!define OSTREVO_PROGID "Ostrevo.Document"
!define OSTREVO_UNINSTALLER "uninstall.exe"
!ifdef OSTREVO_WINDOW
  !define OSTREVO_MAIN_EXE "ostrevo.exe"
  !define OSTREVO_LINK "Ostrevo"
!else
  !define OSTREVO_MAIN_EXE "ostrevo-cli.exe"
  !define OSTREVO_LINK "Ostrevo – wiersz poleceń"
!endif

Name "Ostrevo"
OutFile "${OSTREVO_OUTFILE}"
BrandingText "Ostrevo ${OSTREVO_VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

VIProductVersion "${OSTREVO_VERSION4}"
VIFileVersion "${OSTREVO_VERSION4}"
VIAddVersionKey /LANG=1045 "ProductName" "Ostrevo"
VIAddVersionKey /LANG=1045 "ProductVersion" "${OSTREVO_VERSION}"
VIAddVersionKey /LANG=1045 "FileVersion" "${OSTREVO_VERSION}"
VIAddVersionKey /LANG=1045 "CompanyName" "${OSTREVO_AUTHOR}"
VIAddVersionKey /LANG=1045 "FileDescription" "Instalator programu Ostrevo"
VIAddVersionKey /LANG=1045 "LegalCopyright" "© ${OSTREVO_VERSION_YEAR} ${OSTREVO_AUTHOR}"

; For all users or for the current user: MultiUser's page and its /AllUsers and /CurrentUser.
; Without either, an earlier installation's mode is found by its Uninstall key, in HKLM or else
; in HKCU; the folder of the mode chosen is then that installation's folder.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_INSTALLMODE_FUNCTION OstrevoModeChosen
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "Ostrevo"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${OSTREVO_UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INIT_TEXT_ALLUSERSNOTPOSSIBLE "Na tym koncie nie można zainstalować programu Ostrevo dla wszystkich użytkowników tego komputera: potrzebne są uprawnienia administratora. Można go zainstalować tylko dla siebie."
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define MUI_ICON "${OSTREVO_ICON}"
!define MUI_UNICON "${OSTREVO_ICON}"
!define MUI_ABORTWARNING

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!ifdef OSTREVO_WINDOW
  !insertmacro MUI_PAGE_COMPONENTS
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef OSTREVO_WINDOW
  !define MUI_FINISHPAGE_RUN "$INSTDIR\ostrevo.exe"
!endif
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Polish"

; The eight suffixes the program reads.
!macro OSTREVO_FOR_EACH_SUFFIX MACRO
  !insertmacro ${MACRO} ".xlsx"
  !insertmacro ${MACRO} ".xlsm"
  !insertmacro ${MACRO} ".xltx"
  !insertmacro ${MACRO} ".xltm"
  !insertmacro ${MACRO} ".docx"
  !insertmacro ${MACRO} ".docm"
  !insertmacro ${MACRO} ".dotx"
  !insertmacro ${MACRO} ".dotm"
!macroend

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

; After each choice of the mode (at the start and on its page): an installation made earlier in
; that mode is installed over in its own folder.
Function OstrevoModeChosen
  ReadRegStr $0 SHCTX "${OSTREVO_UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

; An installation made earlier in the mode chosen, of this version or another, is taken away
; first by its own uninstaller, silently and where it is (_?=, so that it is waited for): its
; files, also those this version no longer has, its Start-menu entry and its keys. One
; installation remains, of this version. An installation in the other mode is left alone.
Function OstrevoRemoveEarlier
  ReadRegStr $0 SHCTX "${OSTREVO_UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIfNot} ${FileExists} "$0\${OSTREVO_UNINSTALLER}"
    Return
  ${EndIf}
  DetailPrint "Usuwanie wcześniej zainstalowanej wersji programu Ostrevo…"
  ${If} $MultiUser.InstallMode == "CurrentUser"
    StrCpy $1 "/CurrentUser"
  ${Else}
    StrCpy $1 "/AllUsers"
  ${EndIf}
  ClearErrors
  ExecWait '"$0\${OSTREVO_UNINSTALLER}" /S $1 _?=$0' $2
  ; Run in place, the uninstaller cannot take itself and its folder away.
  ${IfNot} ${Errors}
  ${AndIf} $2 == 0
    Delete "$0\${OSTREVO_UNINSTALLER}"
    RMDir "$0"
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Ostrevo" SecProgram
  SectionIn RO
  Call OstrevoRemoveEarlier
  !include "${OSTREVO_BUILD}/install_files.nsh"
  WriteUninstaller "$INSTDIR\${OSTREVO_UNINSTALLER}"

  ; One entry in the Start menu, in the folder of the mode chosen (all users or this one).
  !ifdef OSTREVO_WINDOW
    CreateShortcut "$SMPROGRAMS\${OSTREVO_LINK}.lnk" "$INSTDIR\ostrevo.exe" "" "$INSTDIR\ostrevo.exe" 0
  !else
    ; The command line alone: a console in the program's folder that shows its help.
    CreateShortcut "$SMPROGRAMS\${OSTREVO_LINK}.lnk" "$SYSDIR\cmd.exe" \
      '/k ""$INSTDIR\ostrevo-cli.exe" --help"' "$INSTDIR\ostrevo-cli.exe" 0
  !endif

  ; The entry in Apps & Features. The uninstaller is told the mode it was installed in.
  ${If} $MultiUser.InstallMode == "CurrentUser"
    StrCpy $0 " /CurrentUser"
  ${Else}
    StrCpy $0 " /AllUsers"
  ${EndIf}
  WriteRegStr SHCTX "${OSTREVO_UNINSTALL_KEY}" "DisplayName" "Ostrevo"
  WriteRegStr SHCTX "${OSTREVO_UNINSTALL_KEY}" "DisplayVersion" "${OSTREVO_VERSION}"
  WriteRegStr SHCTX "${OSTREVO_UNINSTALL_KEY}" "Publisher" "${OSTREVO_AUTHOR}"
  WriteRegStr SHCTX "${OSTREVO_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${OSTREVO_MAIN_EXE},0"
  WriteRegStr SHCTX "${OSTREVO_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${OSTREVO_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${OSTREVO_UNINSTALLER}"$0'
  WriteRegStr SHCTX "${OSTREVO_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${OSTREVO_UNINSTALLER}"$0 /S'
  WriteRegDWORD SHCTX "${OSTREVO_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${OSTREVO_UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  WriteRegDWORD SHCTX "${OSTREVO_UNINSTALL_KEY}" "EstimatedSize" $1
SectionEnd

!ifdef OSTREVO_WINDOW
; "Otwórz w programie Ostrevo" in the "Open with" list of the eight suffixes: an own ProgID named
; in each suffix's OpenWithProgids, and the program's SupportedTypes. The default program of a
; suffix (its key's own value) is never touched.
!macro OSTREVO_OFFER_SUFFIX SUFFIX
  WriteRegStr SHCTX "Software\Classes\${SUFFIX}\OpenWithProgids" "${OSTREVO_PROGID}" ""
  WriteRegStr SHCTX "Software\Classes\Applications\ostrevo.exe\SupportedTypes" "${SUFFIX}" ""
!macroend

Section "Otwórz za pomocą" SecOpenWith
  WriteRegStr SHCTX "Software\Classes\${OSTREVO_PROGID}" "" "Dokument Office Open XML"
  WriteRegStr SHCTX "Software\Classes\${OSTREVO_PROGID}\DefaultIcon" "" "$INSTDIR\ostrevo.exe,0"
  WriteRegStr SHCTX "Software\Classes\${OSTREVO_PROGID}\shell\open" "" "Otwórz w programie Ostrevo"
  WriteRegStr SHCTX "Software\Classes\${OSTREVO_PROGID}\shell\open\command" "" '"$INSTDIR\ostrevo.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\Applications\ostrevo.exe" "FriendlyAppName" "Ostrevo"
  WriteRegStr SHCTX "Software\Classes\Applications\ostrevo.exe\shell\open\command" "" '"$INSTDIR\ostrevo.exe" "%1"'
  !insertmacro OSTREVO_FOR_EACH_SUFFIX OSTREVO_OFFER_SUFFIX
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'  ; SHCNE_ASSOCCHANGED
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "Okno programu, wiersz poleceń i skrót w menu Start."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecOpenWith} "Dodaje program Ostrevo do listy „Otwórz za pomocą” skoroszytów i dokumentów (.xlsx, .xlsm, .xltx, .xltm, .docx, .docm, .dotx, .dotm). Programy, które otwierają je domyślnie, pozostają bez zmian."
!insertmacro MUI_FUNCTION_DESCRIPTION_END
!endif

; Takes away what the installer wrote, and keys it made only where nothing else is left in them.
!macro OSTREVO_FORGET_SUFFIX SUFFIX
  DeleteRegValue SHCTX "Software\Classes\${SUFFIX}\OpenWithProgids" "${OSTREVO_PROGID}"
  DeleteRegKey /ifnosubkeys /ifnovalues SHCTX "Software\Classes\${SUFFIX}\OpenWithProgids"
  DeleteRegKey /ifnosubkeys /ifnovalues SHCTX "Software\Classes\${SUFFIX}"
!macroend

Section "Uninstall"
  Delete "$SMPROGRAMS\${OSTREVO_LINK}.lnk"

  !insertmacro OSTREVO_FOR_EACH_SUFFIX OSTREVO_FORGET_SUFFIX
  DeleteRegKey SHCTX "Software\Classes\${OSTREVO_PROGID}"
  DeleteRegKey SHCTX "Software\Classes\Applications\ostrevo.exe"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'  ; SHCNE_ASSOCCHANGED

  !include "${OSTREVO_BUILD}/uninstall_files.nsh"
  Delete "$INSTDIR\${OSTREVO_UNINSTALLER}"
  ; Only when empty: files the user put there stay. So does the per-user programs folder, which
  ; the installation may have made.
  RMDir "$INSTDIR"
  ${If} $MultiUser.InstallMode == "CurrentUser"
    GetKnownFolderPath $0 {5CD7AEE2-2219-4A67-B85D-6C9CE15660CB}  ; FOLDERID_UserProgramFiles
    StrCmp $0 "" 0 +2
      StrCpy $0 "$LOCALAPPDATA\Programs"
    RMDir "$0"
  ${EndIf}

  DeleteRegKey SHCTX "${OSTREVO_UNINSTALL_KEY}"
  ; The user's Uninstall key may have been made for this entry alone; the computer's is Windows'.
  ${If} $MultiUser.InstallMode == "CurrentUser"
    DeleteRegKey /ifnosubkeys /ifnovalues HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  ${EndIf}
SectionEnd

/* Resource and control ids of the Windows program, shared by the .rc script,
   the shell and the GUI tests. Plain macros, so that windres can read them. */
#ifndef OMBREX_RESOURCE_IDS_H
#define OMBREX_RESOURCE_IDS_H

/* Dialog templates and the icon. */
#define IDD_MAIN            101
#define IDI_APP             102
#define IDD_OPTIONS         103
#define IDD_SELECT_FILES    104
#define IDD_OVERWRITE       105
#define IDD_PASSWORD        106
#define IDD_LICENSE         107
#define IDD_USAGE           108

/* The class that the main dialog's template names and the shell registers. */
#define MAIN_DIALOG_CLASS   "VelW32SFX"

/* Main dialog. */
#define IDC_EXTRACT         1     /* IDOK: default push button */
#define IDC_CANCEL          2     /* IDCANCEL */
#define IDC_OPTIONS         3
#define IDC_BROWSE          4
#define IDC_CONTENTS        5
#define IDC_COUNT_LINE      1002
#define IDC_STATUS_LINE     1003
#define IDC_DESTINATION     1008
#define IDC_PROGRESS        1012  /* the progress bar under the status line */
#define IDC_INTRO           1018  /* the introduction line, grown to fit its text */

/* Extract Options. */
#define IDC_STORED_FOLDERS  1005
#define IDC_KEY             1006
#define IDC_KEY_GROUP       1009

/* The overwrite question: Yes and No are IDYES and IDNO, as in a message box,
   and its text is control 0xFFFF, where a message box has its own. */
#define IDC_YES_TO_ALL      1013
#define IDC_NO_TO_ALL       1014
#define IDC_QUESTION_TEXT   0xFFFF

/* The password prompt: its line above the field; the licence page: the
   licence's text. The usage box's text is control 0xFFFF, as a message box's. */
#define IDC_PASSWORD_TEXT   1015
#define IDC_PASSWORD        1016
#define IDC_LICENSE_TEXT    1017
/* Select Files. */
#define IDC_FILE_LIST       1011

/* The manifest and the version resource. */
#define IDR_MANIFEST        1

#endif

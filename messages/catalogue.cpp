#include "messages/catalogue.h"

#include "platform/locale.h"

#include <algorithm>
#include <array>

namespace zelvo {
namespace {

struct Entry {
    int id;
    std::string_view english;
    std::string_view japanese;
};

// Leading and trailing blanks are part of the texts.
constexpr std::array kEntries = {
    Entry{101, "version(flash) (&A)...", "ﾊﾞｰｼﾞｮﾝ情報(flash) (&A)..."},
    // Our addition: sets or clears the production record's file.
    Entry{102, "record file (&R)...", "記録ファイル (&R)..."},
    Entry{201, " No.001 Download error", " No.001 ダウンロードエラー"},
    Entry{203, " No.003 Timeout error", " No.003 タイムアウトエラー"},
    Entry{204, " No.004 Retry error", " No.004 リトライエラー"},
    Entry{206, " No.006 Unable to open COM port.", " No.006 COMポートがオープンできません"},
    Entry{207, " No.007 Unable to open download file.",
          " No.007 ダウンロードファイルがオープンできません"},
    Entry{209, " No.008 Unable to gain file size.", " No.008 ファイルサイズの取得ができません"},
    Entry{210, " No.009 Unable to gain COM port info.",
          " No.009 COMポートの設定情報を取得できません"},
    Entry{211, " No.010 Unable to change COM port setting.",
          " No.010 COMポートの設定情報を変更できません"},
    Entry{212, " No.011 Communication error", " No.011 通信エラー"},
    Entry{213, " No.012 Unable to return from communication error",
          " No.012 通信エラーから復帰できません"},
    Entry{215, " No.014 Blankcheck error", " No.014 ブランクチェックエラー"},
    Entry{216, " No.015 COM port write error", " No.015 COMポート書き込みエラー"},
    Entry{218, " No.016 COM port read error", " No.016 COMポート読み込みエラー"},
    Entry{220, " No.017 File access error", " No.017 ファイルアクセスエラー"},
    Entry{227, " Please try again download after\nlook it over again more carefully\n",
          " もう一度各設定を確認後\nダウンロードを実行してください"},
    Entry{230, " No.018 Chip definition does not match its memory map.",
          " No.018 チップ定義がメモリマップと一致しません"},
    Entry{231, " No.019 Wrong Copy range.", " No.019 コピー範囲が不適切です"},
    Entry{232, " No.020 Download file is too long.", " No.020 ダウンロードファイルが長すぎます"},
    Entry{233, " No.021 No line rate for the selected clock.",
          " No.021 選択したクロックの通信速度がありません"},
    Entry{234, " No.022 The \"Write File\" has no data for the flash of this chip.",
          " No.022 \"Write File\" にこのチップのフラッシュに入るデータがありません"},
    Entry{235, " No.023 The \"Write File\" does not fit the flash of this chip.",
          " No.023 \"Write File\" がこのチップのフラッシュに収まりません"},
    Entry{236, " No.024 Chip definition has a value out of range.",
          " No.024 チップ定義に範囲外の値があります"},
    Entry{280, "\n This program abort by fatal error.",
          "\n 復帰困難なエラーが発生したのでプログラムを終了します "},
    Entry{281, " fatal error\n This program abort.",
          "中に復帰困難なエラーが\n 発生したのでプログラムを終了します "},
    Entry{301, " Erase ", " Erase "},
    Entry{302, " Blank Check ", " Blank Check "},
    Entry{303, " Write+Verify ", " Write+Verify "},
    Entry{304, " Read ", " Read "},
    Entry{305, " Compare ", " Compare "},
    Entry{306, " All ", " All "},
    Entry{307, " Download ", " Download "},
    Entry{308, " Copy ", " Copy "},
    Entry{401, " No.101 Please set \"Write File\"", " No.101 \"Write File\" を設定してください"},
    Entry{402, " No.102 Batch command execution error",
          " No.102 バッチコマンド実行でエラーが発生しました"},
    Entry{403, " No.103 Wrong \"Write File\".", " No.103 \"Write File\" が不適切です"},
    Entry{404, " No.104 Read file open unable.", " No.104 リードファイルがオープンできません"},
    Entry{502, " Making binary file", " バイナリファイル作成中"},
    Entry{503, " Comparing file size", " ファイルサイズ比較中"},
    Entry{504, " Comparing file contents", " ファイル内容比較中"},
    Entry{510, " Erasing", " Erasing"},
    Entry{511, " Blank Checking", " Blank Checking"},
    Entry{513, " Writing+Verifing", " Writing+Verifing"},
    Entry{514, " Reading", " Reading"},
    Entry{516, " Downloading", " Downloading"},
    Entry{517, " Copying ", " Copying "},
    // Detail lines and notes: %1, %2, ... stand for the values formatText() puts in.
    Entry{601, "%1 bytes of the Write File lie outside the flash (%2) and are not written: %3",
          "Write File の %1 バイトはフラッシュ (%2) の外にあるため書き込まれません: %3"},
    Entry{602, "The Write File has %1 bytes at %2; the flash of %3 is %4.",
          "Write File のデータ %1 バイトは %2 にあります。%3 のフラッシュは %4 です。"},
    Entry{603, "%1: %2 is %3; it must lie between 000000H and FFFFFFH.",
          "%1: %2 が %3 です。000000H から FFFFFFH の間でなければなりません。"},
    Entry{604, "The Write File changed while it was converted; run the operation again.",
          "変換中に Write File が変更されました。もう一度実行してください。"},
    Entry{605, "Cannot replace the image %1: %2", "イメージ %1 を置き換えられません: %2"},
    Entry{606, "The image has %1 bytes; the flash of this chip has %2.",
          "イメージは %1 バイトですが、このチップのフラッシュは %2 バイトです。"},
    Entry{607, "The converter says: %1", "変換ツールのメッセージ: %1"},
    Entry{608, "%1 is not a regular file.", "%1 は通常のファイルではありません。"},
    Entry{609, "The Write File has no data records.", "Write File にデータレコードがありません。"},
    Entry{610, "The data read so far is in %1.", "ここまでに読み出したデータは %1 にあります。"},
    Entry{611, "The data read so far is in %1; %2 is unchanged.",
          "ここまでに読み出したデータは %1 にあります。%2 は変更されていません。"},
    Entry{
        612, "The Write File changed after this run's image was made; run again.",
        "この実行のイメージを作成した後で Write File が変更されました。もう一度実行してください。"},
    Entry{613, "From now on every operation is recorded in %1.",
          "これから各操作の結果を %1 に記録します。"},
    Entry{614, "Operations are no longer recorded in %1.", "%1 への操作の記録を終了しました。"},
    Entry{615,
          "The record of this operation could not be written to %1: %2\nThis note does not come "
          "again until a record has been written.",
          "この操作の記録を %1 に書き込めませんでした: %2\n記録が書き込まれるまで、この通知は再び"
          "表示されません。"},
    Entry{616, "%1 bytes of the Write File lie outside the flash (%2): %3",
          "Write File の %1 バイトがフラッシュ (%2) の外にあります: %3"},
    Entry{617,
          "Check that the chip and the Write File belong together. --allow-outside writes the "
          "part that lies in the flash all the same.",
          "チップと Write File の組み合わせを確認してください。フラッシュに入る部分だけを書き込む"
          "には --allow-outside を指定します。"},
    Entry{618,
          "The folder of the Write File cannot take the image (%1); it was made in %2, for "
          "this run only.",
          "Write File のフォルダーにイメージを置けません (%1)。この実行に限り %2 に作成しました。"},
    // Hints after a failure. The causes come in the order a person checks them.
    Entry{620,
          "Check, in this order: the chip is in its boot mode and was reset just before the "
          "download (a loader from an earlier run keeps running until a reset); the clock is %1 "
          "(the line ran at %2 bit/s); the cable and the port %3.",
          "次の順に確認してください: チップがブートモードで、ダウンロードの直前にリセットされたか "
          "(前回の実行のローダーはリセットまで動き続けます)。クロックが %1 か (回線は %2 bit/s "
          "でした)。ケーブルとポート %3。"},
    Entry{
        621,
        "The boot ROM took the loader, but the loader did not answer at %1 bit/s. Check, in "
        "this order: the clock is %2 (it sets the loader's rate); the loader file %3 is the one "
        "for this chip and clock; the cable and the port %4.",
        "ブートROMはローダーを受け取りましたが、ローダーが %1 bit/s で応答しませんでした。次の順に"
        "確認してください: クロックが %2 か (ローダーの通信速度はクロックで決まります)。ローダー"
        "ファイル %3 がこのチップとクロック用のものか。ケーブルとポート %4。"},
    Entry{622, "The chip sent no byte in reply to the %1.",
          "チップは %1 に1バイトも応答しませんでした。"},
    Entry{623,
          "The chip sent %1 in reply to the %2, which no step sends: bytes sent at another rate "
          "than the line's %3 bit/s.",
          "チップは %2 に %1 を返しました。どのステップも送らないバイトで、回線の %3 bit/s とは別の"
          "速度で送られたものです。"},
    Entry{624,
          "The chip answered the %1 with %2, a status of the loader: a loader from an earlier run "
          "may still be running.",
          "チップは %1 に %2 で応答しました。これはローダーのステータスです。前回の実行のローダーが"
          "まだ動いている可能性があります。"},
    Entry{625, "The chip answered the %1 with %2, the boot ROM's answer to the %3.",
          "チップは %1 に %2 で応答しました。これはブートROMの %3 への応答です。"},
    Entry{626, "The chip answered the %1 with %2.", "チップは %1 に %2 で応答しました。"},
    Entry{627, "sync (0x18)", "同期 (0x18)"},
    Entry{628, "load frame", "ロードフレーム"},
    Entry{629, "switch frame (0x40)", "切り替えフレーム (0x40)"},
    Entry{630, "check byte (0xE8)", "チェックバイト (0xE8)"},
    Entry{631,
          "The loader stopped answering: the chip may have been reset or its cable pulled. Check "
          "both, then download again.",
          "ローダーが応答しなくなりました。チップがリセットされたか、ケーブルが抜けた可能性があり"
          "ます。両方を確認してから、もう一度ダウンロードしてください。"},
    Entry{632,
          "The loader answered busy ('0') %1 times but sent no result in time. Reset the chip, "
          "download again and retry.",
          "ローダーはビジー ('0') を %1 回返しましたが、時間内に結果を返しませんでした。チップを"
          "リセットし、もう一度ダウンロードしてから再実行してください。"},
    Entry{633,
          "The chip refused the block at %1 three times: flash that is not erased cannot take "
          "other data. Erase first (Erase before Write+Verify, or Auto, which erases).",
          "チップは %1 のブロックを3回拒否しました。消去されていないフラッシュには別のデータを書き"
          "込めません。先に消去してください (Write+Verify の前に Erase、または消去も行う Auto)。"},
    Entry{634, "Cannot create %1: %2", "%1 を作成できません: %2"},
    Entry{635,
          "Add yourself to the dialout group (sudo usermod -aG dialout $USER) and log in again.",
          "dialout グループに自分を追加し (sudo usermod -aG dialout $USER)、ログインし直して"
          "ください。"},
    Entry{636, "Another program is using %1.", "別のプログラムが %1 を使用しています。"},
    Entry{637, "%1 does not exist: check the cable, or set ZELVO_COMn / --port.",
          "%1 がありません。ケーブルを確認するか、ZELVO_COMn / --port を設定してください。"},
    Entry{638, "%1 may have been unplugged.", "%1 が抜かれた可能性があります。"},
    Entry{640, "The first difference is at %1; bytes that differ: %2.",
          "最初の相違は %1 にあります。相違するバイト数: %2"},
    Entry{660,
          "The flash at %1 read back differently each time (%2 reads): the line to the chip "
          "changes the bytes it carries.",
          "%1 のフラッシュは読み出すたびに異なる内容になりました (%2 回)。チップとの回線が"
          "データを変えています。"},
    Entry{661,
          "The chip refused the block at %1 three times, although a blank check had just found "
          "the flash blank: the block may be worn out or write-protected, or the loader or the "
          "clock setting (%2) may not suit this chip.",
          "直前のブランクチェックでフラッシュはブランクでしたが、チップは %1 のブロックを3回拒否"
          "しました。ブロックの劣化や書き込み保護、またはローダーやクロック設定 (%2) がこのチップ"
          "に合っていない可能性があります。"},
    Entry{662, "The Write File %1 is empty: a binary file placed at %2 has no bytes to write.",
          "Write File %1 は空です。%2 に置くバイナリファイルに書き込むバイトがありません。"},
    Entry{663,
          "The Write File %1 placed at %2 has %3 bytes and runs past FFFFFFH, the end of the "
          "24-bit address space.",
          "%2 に置いた Write File %1 (%3 バイト) は 24 ビットのアドレス空間の終わり FFFFFFH を"
          "超えます。"},
    Entry{664, "%1 cannot be read: %2", "%1 を読み込めません: %2"},
    Entry{665,
          "The Write File is neither S-records nor Intel HEX nor ELF. A raw binary file is "
          "programmed with zelvo-cli --offset ADDR, the address of its first byte.",
          "Write File は S レコードでも Intel HEX でも ELF でもありません。バイナリファイルは "
          "zelvo-cli --offset ADDR (先頭バイトのアドレス) で書き込めます。"},
    // The window program's --help (the Qt window adds 681).
    Entry{680,
          "Usage: zelvo [-h | --help | --version]\n"
          "Opens the Zelvo window, which programs microcontroller flash over a serial line.\n"
          "  -h, --help   print this help and exit\n"
          "  --version    print the version and exit\n"
          "zelvo-cli runs the same operations from a terminal (zelvo-cli --help).",
          "使い方: zelvo [-h | --help | --version]\n"
          "シリアル回線でマイコンのフラッシュを書き込む Zelvo のウィンドウを開きます。\n"
          "  -h, --help   このヘルプを表示して終了します\n"
          "  --version    バージョンを表示して終了します\n"
          "同じ操作は端末から zelvo-cli で行えます (zelvo-cli --help)。"},
    Entry{681, "Qt's own options, such as -platform NAME or -style NAME, are passed to Qt.",
          "-platform 名前、-style 名前 などの Qt のオプションは Qt に渡されます。"},
    Entry{650, "%1: %2 cannot be used: %3", "%1: %2 は使えません: %3"},
    Entry{651,
          "\"%1\" is neither a line setting (DTR=1, RTS=0) nor a wait (wait 10); items are "
          "separated by commas.",
          "\"%1\" は信号線の設定 (DTR=1, RTS=0) でも待ち時間 (wait 10) でもありません。項目は"
          "コンマで区切ります。"},
    Entry{652, "\"%1\": a line is set to 1 or 0 (on or off).",
          "\"%1\": 信号線は 1 または 0 (on または off) に設定します。"},
    Entry{653, "\"%1\": a wait is a whole number of milliseconds from 0 to 10000.",
          "\"%1\": 待ち時間は 0 から 10000 までのミリ秒の整数です。"},
    Entry{654,
          "%1 has no modem lines (DTR, RTS): the BootSequence and RunSequence of %2 do not "
          "reach the chip through it.",
          "%1 にはモデム制御線 (DTR, RTS) がありません。%2 の BootSequence と RunSequence は"
          "チップに届きません。"},
    Entry{
        655,
        "The latency timer of %1 stays at %2 ms (%3): every answer of the chip waits for it, so "
        "the run is slower. Set it to 1 ms, for example with a udev rule (see the README).",
        "%1 のレイテンシタイマーは %2 ms のままです (%3)。チップの応答ごとにこの時間だけ待つため、"
        "処理が遅くなります。udev ルールなどで 1 ms に設定してください (README を参照)。"},
    Entry{690, "not found", "見つかりません"},
    Entry{691, "serial %1", "シリアル番号 %1"},
};

} // namespace

std::string_view catalogueText(int id, Language language) {
    const auto* it =
        std::find_if(kEntries.begin(), kEntries.end(), [id](const Entry& e) { return e.id == id; });
    if (it == kEntries.end()) {
        return {};
    }
    return language == Language::Japanese ? it->japanese : it->english;
}

std::string formatText(int id, Language language, std::initializer_list<std::string> values) {
    const std::string_view pattern = catalogueText(id, language);
    std::string text;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
            pattern[i + 1] <= '9') {
            const auto index = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (index < values.size()) {
                text += *(values.begin() + static_cast<std::ptrdiff_t>(index));
            }
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

Language userInterfaceLanguage() {
    return userLocaleIsJapanese() ? Language::Japanese : Language::English;
}

ComposedMessage composeMessage(int id, Severity severity, Outcome outcome, Language language,
                               const std::string& detail) {
    std::string text(catalogueText(id, language));
    if (outcome == Outcome::Ok) {
        text += "OK !!";
    } else if (outcome == Outcome::Ng) {
        text += "NG !!";
    }
    ComposedMessage composed;
    const std::string detailLine = detail.empty() ? std::string() : "\n " + detail;
    switch (severity) {
    case Severity::Info:
        composed.text = std::move(text) + detailLine;
        composed.icon = MessageIcon::Information;
        return composed;
    case Severity::Error:
        composed.text = "ERROR !!\n " + text;
        break;
    case Severity::Fatal:
        composed.text = "ERROR !!\n " + text + std::string(catalogueText(280, language));
        break;
    case Severity::FatalInOperation:
        composed.text = "ERROR !!\n " + text + std::string(catalogueText(281, language));
        break;
    }
    composed.text += detailLine;
    composed.icon = MessageIcon::Warning;
    return composed;
}

} // namespace zelvo

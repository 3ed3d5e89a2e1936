<?xml version='1.0' encoding='utf-8'?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>KlPreferencesDialog</name>
    <message>
        <source>Preferences</source>
        <translation>環境設定</translation>
    </message>
    <message>
        <source>Misc.</source>
        <translation>その他</translation>
    </message>
    <message>
        <source>Enable Tooltips</source>
        <translation>ツールチップを表示する</translation>
    </message>
    <message>
        <source>Enable Auto-Update</source>
        <translation>自動アップデートを有効にする</translation>
    </message>
</context>
<context>
    <name>KlPresets</name>
    <message>
        <source>&lt;p&gt;Cannot import preset. 
The preset format is not compatible with the plug-in.</source>
        <translation>&lt;p&gt;プリセットを読み込めません。 
プリセットの形式がこのプラグインに対応していません。</translation>
    </message>
    <message>
        <source>Presets</source>
        <translation>プリセット</translation>
    </message>
    <message>
        <source>Preset Thumbnail View</source>
        <translation>プリセットのサムネール表示</translation>
    </message>
    <message>
        <source>The preset thumbnail view displays a thumbnail view of the effect of a preset when the preset is applied.</source>
        <translation>プリセットのサムネール表示には、プリセットを適用したときの効果が縮小画像で表示されます。</translation>
    </message>
    <message>
        <source>Displays all installed presets. Click on a preset to apply it.</source>
        <translation>インストールされたすべてのプリセットを表示します。クリックするとプリセットが適用されます。</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>隠す</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>表示</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>読み込み</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>書き出し</translation>
    </message>
    <message>
        <source>&lt;p&gt;The preset name is empty. Please enter a preset name.</source>
        <translation>&lt;p&gt;プリセット名が空です。プリセット名を入力してください。</translation>
    </message>
    <message>
        <source>&lt;p&gt;The preset name already exists. Do you want to overwrite it?</source>
        <translation>&lt;p&gt;同じ名前のプリセットがすでにあります。上書きしますか？</translation>
    </message>
    <message>
        <source>&lt;p&gt;The preset name you entered is a predefined preset. Please use another name.</source>
        <translation>&lt;p&gt;入力した名前は定義済みのプリセットの名前です。別の名前を使ってください。</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Save Preset Failed&lt;/h3&gt;&lt;p&gt;Failed to save the preset.</source>
        <translation>&lt;h3&gt;プリセットの保存に失敗しました&lt;/h3&gt;&lt;p&gt;プリセットを保存できませんでした。</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Delete Preset Failed&lt;/h3&gt;&lt;p&gt;You cannot delete a predefined preset.</source>
        <translation>&lt;h3&gt;プリセットの削除に失敗しました&lt;/h3&gt;&lt;p&gt;定義済みのプリセットは削除できません。</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Delete Preset Failed&lt;/h3&gt;&lt;p&gt;Failed to delete the file.</source>
        <translation>&lt;h3&gt;プリセットの削除に失敗しました&lt;/h3&gt;&lt;p&gt;ファイルを削除できませんでした。</translation>
    </message>
    <message>
        <source>Open Preset File</source>
        <translation>プリセットファイルを開く</translation>
    </message>
    <message>
        <source>&lt;p&gt;The preset file already exists.</source>
        <translation>&lt;p&gt;プリセットファイルはすでに存在します。</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>ファイルの保存</translation>
    </message>
    <message>
        <source>Korvane Preset files (*.kvp)</source>
        <translation>Korvane プリセットファイル (*.kvp)</translation>
    </message>
</context>
<context>
    <name>KlSavePresetDialog</name>
    <message>
        <source>Nature and Landscape</source>
        <translation>自然・風景</translation>
    </message>
    <message>
        <source>People and Animals</source>
        <translation>人物・動物</translation>
    </message>
    <message>
        <source>Architecture and Buildings</source>
        <translation>建築・建物</translation>
    </message>
    <message>
        <source>Flowers and Plants</source>
        <translation>花・植物</translation>
    </message>
    <message>
        <source>Objects and Still Life</source>
        <translation>物・静物</translation>
    </message>
    <message>
        <source>Black and White</source>
        <translation>白黒</translation>
    </message>
    <message>
        <source>Preset Name:</source>
        <translation>プリセット名:</translation>
    </message>
    <message>
        <source>Created By:</source>
        <translation>作成者:</translation>
    </message>
    <message>
        <source>Good For:</source>
        <translation>用途:</translation>
    </message>
    <message>
        <source>Description:</source>
        <translation>説明:</translation>
    </message>
    <message>
        <source>Save Preset</source>
        <translation>プリセットの保存</translation>
    </message>
    <message>
        <source>Also Good For</source>
        <translation>その他の用途</translation>
    </message>
</context>
<context>
    <name>KlUpdateManager</name>
    <message>
        <source>Refused to request %1: only https addresses and addresses on 127.0.0.1 are used</source>
        <translation>%1 への要求を拒否しました: https のアドレスと 127.0.0.1 上のアドレスだけを使います</translation>
    </message>
    <message>
        <source>Download already started</source>
        <translation>ダウンロードはすでに始まっています</translation>
    </message>
    <message>
        <source>Download of the update is already started and is not finished yet.
</source>
        <translation>アップデートのダウンロードはすでに始まっていて、まだ終わっていません。
</translation>
    </message>
    <message>
        <source>Checking for updates ...</source>
        <translation>アップデートを確認しています ...</translation>
    </message>
    <message>
        <source>Check For Update failed</source>
        <translation>アップデートの確認に失敗しました</translation>
    </message>
    <message>
        <source>The software has encountered an internal error with checking for updates. 
</source>
        <translation>アップデートの確認中に内部エラーが発生しました。 
</translation>
    </message>
    <message>
        <source>Updates Not Available</source>
        <translation>アップデートはありません</translation>
    </message>
    <message>
        <source>You are running the latest version of the software. 
</source>
        <translation>お使いのソフトウェアは最新版です。 
</translation>
    </message>
    <message>
        <source>Updates available.</source>
        <translation>アップデートがあります。</translation>
    </message>
    <message>
        <source>Do you want to download version V%1 now?</source>
        <translation>バージョン V%1 を今すぐダウンロードしますか？</translation>
    </message>
    <message>
        <source>The update notice names no installer.</source>
        <translation>アップデートのお知らせにインストーラーが記載されていません。</translation>
    </message>
    <message>
        <source>Download Failed</source>
        <translation>ダウンロードに失敗しました</translation>
    </message>
    <message>
        <source>Download of the update has encountered a problem. 
Please refer to the error message below for possible cause. 
%1</source>
        <translation>アップデートのダウンロード中に問題が発生しました。 
考えられる原因については、下のエラーメッセージを参照してください。 
%1</translation>
    </message>
    <message>
        <source>Download In Progress</source>
        <translation>ダウンロード中</translation>
    </message>
    <message>
        <source>Downloading %1 ...</source>
        <translation>%1 をダウンロードしています ...</translation>
    </message>
    <message>
        <source>Download completed</source>
        <translation>ダウンロード完了</translation>
    </message>
    <message>
        <source>The update %1 is completely downloaded. 
Click Install button to exit the plug-in and install the update, 
or click Save button to save the file.</source>
        <translation>アップデート %1 のダウンロードが完了しました。 
［インストール］をクリックするとプラグインを終了してアップデートをインストールします。 
［保存］をクリックするとファイルを保存します。</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>インストール</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>The update notice publishes no SHA-256 digest for %1, so it cannot be verified and will not be installed. 
You can still save the file.</source>
        <translation>アップデートのお知らせに %1 の SHA-256 ダイジェストがないため、検証できず、インストールしません。 
ファイルの保存はできます。</translation>
    </message>
    <message>
        <source>The SHA-256 digest of %1 does not match the one published in the update notice, so it will not be installed. 
Expected: %2
Received: %3
You can still save the file.</source>
        <translation>%1 の SHA-256 ダイジェストがアップデートのお知らせのものと一致しないため、インストールしません。 
期待値: %2
受信値: %3
ファイルの保存はできます。</translation>
    </message>
    <message>
        <source>Install refused</source>
        <translation>インストールを中止しました</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>ファイルの保存</translation>
    </message>
</context>
<context>
    <name>MyMainWindow</name>
    <message>
        <source>Click to expand/collapse the parameter view under the header.</source>
        <translation>クリックすると、見出しの下のパラメータ表示を展開または折りたたみます。</translation>
    </message>
    <message>
        <source>Displays the parameter controls that users can use to adjust the various effects.</source>
        <translation>各種の効果を調整するためのパラメータを表示します。</translation>
    </message>
    <message>
        <source>&amp;Main</source>
        <translation>メイン(&amp;M)</translation>
    </message>
    <message>
        <source>&amp;Advanced</source>
        <translation>詳細(&amp;A)</translation>
    </message>
    <message>
        <source>Reduce Artifacts</source>
        <translation>ノイズ除去</translation>
    </message>
    <message>
        <source>Set the suppression strength of JPEG artifacts, such as blockiness and mosquitos.</source>
        <translation>ブロックノイズやモスキートノイズなど、JPEG ノイズを抑える強さを設定します。</translation>
    </message>
    <message>
        <source>Smooth Color</source>
        <translation>色の滑らかさ</translation>
    </message>
    <message>
        <source>A higher value will increase the smoothness of color.</source>
        <translation>値を大きくすると色が滑らかになります。</translation>
    </message>
    <message>
        <source>Sharpen</source>
        <translation>シャープ</translation>
    </message>
    <message>
        <source>Sharpen image to compensate for the softening of JPEG artifact suppression.</source>
        <translation>JPEG ノイズの抑制で柔らかくなった画像をシャープにします。</translation>
    </message>
    <message>
        <source>Sharp Radius</source>
        <translation>シャープの半径</translation>
    </message>
    <message>
        <source>The sharpness radius controls the width of edge sharpening.</source>
        <translation>シャープの半径は、エッジを鮮明にする幅を決めます。</translation>
    </message>
    <message>
        <source>Luma Noise</source>
        <translation>輝度ノイズ</translation>
    </message>
    <message>
        <source>Reduce minor or moderate image luminance noise. 
For heavy noise please use Korvane Hush for best results.</source>
        <translation>軽度から中程度の輝度ノイズを減らします。 
ノイズが多い場合は Korvane Hush をお使いください。</translation>
    </message>
    <message>
        <source>Color Noise</source>
        <translation>カラーノイズ</translation>
    </message>
    <message>
        <source>Recover blue color features that are incorrectly 
suppressed by overall suppression. Increase gradually. </source>
        <translation>全体の抑制で誤って抑えられた青色の細部を 
復元します。少しずつ上げてください。 </translation>
    </message>
    <message>
        <source>Color Edge Radius</source>
        <translation>色エッジの半径</translation>
    </message>
    <message>
        <source>Increase the sharpness of color edge.</source>
        <translation>色のエッジを鮮明にします。</translation>
    </message>
    <message>
        <source>Edge Threshold</source>
        <translation>エッジのしきい値</translation>
    </message>
    <message>
        <source>Set the threshold for color edge restoration. 
Only edges with strength above this threshold will be affected.</source>
        <translation>色エッジ復元のしきい値を設定します。 
このしきい値より強いエッジだけが処理されます。</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>彩度</translation>
    </message>
    <message>
        <source>Increase saturation to compensate for fading.</source>
        <translation>色あせを補うために彩度を上げます。</translation>
    </message>
    <message>
        <source>Add Grain</source>
        <translation>粒子の追加</translation>
    </message>
    <message>
        <source>Add grain to the final image, which may make the result looks more natural.</source>
        <translation>仕上がりの画像に粒子を加えます。より自然に見えることがあります。</translation>
    </message>
    <message>
        <source>Korvane Mosvel 4</source>
        <translation>Korvane Mosvel 4</translation>
    </message>
    <message>
        <source>The Presets displays a list of pre-defined parameter settings that can be easily recalled and applied.</source>
        <translation>プリセットには、すぐに呼び出して適用できる定義済みのパラメータ設定が一覧表示されます。</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>元画像</translation>
    </message>
    <message>
        <source>(1) Original image view.</source>
        <translation>(1) 元画像を表示します。</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>プレビュー</translation>
    </message>
    <message>
        <source>(2) Preview of the processed result.</source>
        <translation>(2) 処理結果をプレビューします。</translation>
    </message>
    <message>
        <source>Split</source>
        <translation>分割</translation>
    </message>
    <message>
        <source>(3 or \) Split view: the original left of the divider, the preview right of it. Drag the divider to move it.</source>
        <translation>(3 または \) 分割表示: 境界線の左に元画像、右にプレビューを表示します。境界線はドラッグで動かせます。</translation>
    </message>
    <message>
        <source>Side by Side</source>
        <translation>並べて表示</translation>
    </message>
    <message>
        <source>(4) The original and the preview side by side, zoomed and moved together.</source>
        <translation>(4) 元画像とプレビューを並べて表示します。拡大や移動は両方に同時に反映されます。</translation>
    </message>
    <message>
        <source>The Preview area displays the original and processed preview of the image. The view tabs offer multiple ways to view your image in the Preview area.</source>
        <translation>プレビュー領域には元画像と処理結果のプレビューが表示されます。表示タブで、プレビュー領域での画像の見え方を切り替えられます。</translation>
    </message>
    <message>
        <source>Preview Navigator</source>
        <translation>プレビューナビゲーター</translation>
    </message>
    <message>
        <source>The Preview Navigator displays the region of the preview currently being focused on, and it is used to pan the preview image by moving the red navigation rectangle.</source>
        <translation>プレビューナビゲーターには、プレビューで現在表示している範囲が示されます。赤い枠を動かしてプレビュー画像を移動できます。</translation>
    </message>
    <message>
        <source>Reset All</source>
        <translation>すべてリセット</translation>
    </message>
    <message>
        <source>(Ctrl-Alt-R) Reset all parameters to their default values.</source>
        <translation>(Ctrl-Alt-R) すべてのパラメータを初期値に戻します。</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自動</translation>
    </message>
    <message>
        <source>The Zoom tools allow you to zoom in and out of specific areas of your image to allow for more precise selections.</source>
        <translation>ズームツールで画像の特定の部分を拡大・縮小して、より細かく確認できます。</translation>
    </message>
    <message>
        <source>(-) Zoom out of the image.</source>
        <translation>(-) 画像を縮小します。</translation>
    </message>
    <message>
        <source>(+) Zoom into the image.</source>
        <translation>(+) 画像を拡大します。</translation>
    </message>
    <message>
        <source>(Ctrl-Alt-0) Zoom to 100%</source>
        <translation>(Ctrl-Alt-0) 100% 表示</translation>
    </message>
    <message>
        <source>Preview Display Mode</source>
        <translation>プレビュー表示モード</translation>
    </message>
    <message>
        <source>Select preview display mode settings, 
'luma' displays the luminance only, 
'color' displays color with luminance suppressed.</source>
        <translation>プレビューの表示モードを選びます。 
「輝度」は輝度だけを表示し、 
「カラー」は輝度を抑えて色を表示します。</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>標準</translation>
    </message>
    <message>
        <source>Luminance</source>
        <translation>輝度</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>カラー</translation>
    </message>
    <message>
        <source>Auto Brightness:</source>
        <translation>自動明るさ:</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>オフ</translation>
    </message>
    <message>
        <source>Strong</source>
        <translation>強</translation>
    </message>
    <message>
        <source>Automatically adjust the brightness of the preview.  
It does not affect final result, only affects preview.</source>
        <translation>プレビューの明るさを自動で調整します。  
仕上がりには影響せず、プレビューだけに影響します。</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>戻す</translation>
    </message>
    <message>
        <source>(Ctrl-Z) Undo</source>
        <translation>(Ctrl-Z) 取り消し</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>進む</translation>
    </message>
    <message>
        <source>(Ctrl-Shift-Z) Redo</source>
        <translation>(Ctrl-Shift-Z) やり直し</translation>
    </message>
    <message>
        <source>(Ctrl-Z) Undo: %1</source>
        <translation>(Ctrl-Z) 取り消し: %1</translation>
    </message>
    <message>
        <source>(Ctrl-Shift-Z) Redo: %1</source>
        <translation>(Ctrl-Shift-Z) やり直し: %1</translation>
    </message>
    <message>
        <source>Snap</source>
        <translation>記録</translation>
    </message>
    <message>
        <source>(S) Capture a snapshot of the current settings.</source>
        <translation>(S) 現在の設定のスナップショットを撮ります。</translation>
    </message>
    <message>
        <source>Prev</source>
        <translation>前へ</translation>
    </message>
    <message>
        <source>(Ctrl-Shift-P) Recall previous snapshot.</source>
        <translation>(Ctrl-Shift-P) 前のスナップショットを呼び出します。</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>次へ</translation>
    </message>
    <message>
        <source>(Ctrl-Shift-N) Recall next snapshot.</source>
        <translation>(Ctrl-Shift-N) 次のスナップショットを呼び出します。</translation>
    </message>
    <message>
        <source>Preferences...</source>
        <translation>環境設定...</translation>
    </message>
    <message>
        <source>Check for Update...</source>
        <translation>アップデートの確認...</translation>
    </message>
    <message>
        <source>Users Guide...</source>
        <translation>ユーザーガイド...</translation>
    </message>
    <message>
        <source>Tech Support...</source>
        <translation>テクニカルサポート...</translation>
    </message>
    <message>
        <source>Product Info...</source>
        <translation>製品情報...</translation>
    </message>
    <message>
        <source>MyKorvane ...</source>
        <translation>MyKorvane ...</translation>
    </message>
    <message>
        <source>Tutorials ...</source>
        <translation>チュートリアル ...</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>バージョン情報...</translation>
    </message>
    <message>
        <source>Menu...</source>
        <translation>メニュー...</translation>
    </message>
    <message>
        <source>More options</source>
        <translation>その他のオプション</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>(Esc) Cancel Korvane plug-in and do not save changes.</source>
        <translation>(Esc) 変更を保存せずに Korvane プラグインを終了します。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>(Ctrl-Enter) Close Korvane plug-in and apply the result.</source>
        <translation>(Ctrl-Enter) 結果を適用して Korvane プラグインを閉じます。</translation>
    </message>
    <message>
        <source>Downloading updates</source>
        <translation>アップデートをダウンロード中</translation>
    </message>
    <message>
        <source>The plug-in is downloading updates, exiting the plug-in now will abort the download.
Do you want to stop the download and exit the plug-in now?</source>
        <translation>プラグインはアップデートをダウンロード中です。今終了するとダウンロードが中止されます。
ダウンロードを中止してプラグインを終了しますか？</translation>
    </message>
    <message>
        <source>The engine has no JPEG quality estimate.</source>
        <translation>エンジンに JPEG 品質の推定機能がありません。</translation>
    </message>
    <message>
        <source>The JPEG quality could not be estimated.</source>
        <translation>JPEG の品質を推定できませんでした。</translation>
    </message>
    <message>
        <source>Set the parameters for this image: %1</source>
        <translation>この画像に合わせてパラメータを設定します: %1</translation>
    </message>
    <message>
        <source>Snap-</source>
        <translation>スナップ-</translation>
    </message>
    <message>
        <source>About Korvane Mosvel</source>
        <translation>Korvane Mosvel について</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Korvane Mosvel V4.0.2&lt;/h3&gt;&lt;p&gt;Made by Korvane Labs, makers of image tools for photographers.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Korvane Mosvel V4.0.2&lt;/h3&gt;&lt;p&gt;写真家のための画像ツールのメーカー、Korvane Labs の製品です。&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>KlImage</name>
    <message>
        <source>Processing…</source>
        <translation>処理中…</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Method</source>
        <translation>方式</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>標準</translation>
    </message>
    <message>
        <source>High fidelity</source>
        <translation>高忠実度</translation>
    </message>
    <message>
        <source>Standard: the classic cleaning. High fidelity: a restoration that keeps closer to the original photograph.</source>
        <translation>標準: 従来のクリーニング。高忠実度: 元の写真により近く復元します。</translation>
    </message>
    <message>
        <source>Proc Engine Not Found</source>
        <translation>処理エンジンが見つかりません</translation>
    </message>
    <message>
        <source>Image IO module loading failed</source>
        <translation>画像入出力モジュールを読み込めませんでした</translation>
    </message>
    <message>
        <source>The plug-in has encounterred an error, and it will terminate. 
&lt;p&gt;Please contact our techincal support with the dumped trace file, or 
Search Korvane Knowledge Base for possible solution.</source>
        <translation>プラグインでエラーが発生したため終了します。 
&lt;p&gt;書き出したトレースファイルを添えてテクニカルサポートにお問い合わせいただくか、 
Korvane ナレッジベースで解決方法を検索してください。</translation>
    </message>
    <message>
        <source>Dump Trace</source>
        <translation>トレースの書き出し</translation>
    </message>
    <message>
        <source>Search Knowledge Base</source>
        <translation>ナレッジベースを検索</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>ファイルの保存</translation>
    </message>
    <message>
        <source>Generating preset thumbnails ...</source>
        <translation>プリセットのサムネールを作成しています ...</translation>
    </message>
    <message>
        <source>The desktop could not open this address:
%1</source>
        <translation>デスクトップでこのアドレスを開けませんでした:
%1</translation>
    </message>
    <message>
        <source>processing...</source>
        <translation>処理中...</translation>
    </message>
    <message>
        <source>Cannot find preset folder.  Please re-install.</source>
        <translation>プリセットフォルダーが見つかりません。  再インストールしてください。</translation>
    </message>
    <message>
        <source>Cannot find User's Guide</source>
        <translation>ユーザーガイドが見つかりません</translation>
    </message>
</context>
</TS>
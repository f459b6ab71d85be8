using namespace System.ComponentModel
param([string]$base)

# The desktop window of ZELVORINE: a WPF window that drives the local service over HTTP.
# The launcher hides our console, so nothing may be written to it: every call whose value
# would reach the output stream is discarded on purpose.
# Nothing here may block the window's thread: requests run asynchronously and a timer hands
# their answers to the window; the search runs in a runspace of this process, checked by the
# same timer.
# The progress bar of the web cmdlets would draw on the hidden console and slow each request.
$ProgressPreference = 'SilentlyContinue'

Add-Type -AssemblyName PresentationFramework
Add-Type -AssemblyName PresentationCore
Add-Type -AssemblyName WindowsBase
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Net.Http
# The folder dialog takes the system's look instead of the Windows 2000 one.
[System.Windows.Forms.Application]::EnableVisualStyles()

# One row of the download centre. The grid is bound once to a collection of these, and each poll
# changes them in place: a rebuilt list would lose the selection, the keyboard focus and a
# screen reader's place every second.
class queueRow : INotifyPropertyChanged {
  [string]$title = ''
  [string]$status = ''
  [string]$progress = ''
  [string]$reason = ''
  hidden [PropertyChangedEventHandler]$changed

  [void] add_PropertyChanged([PropertyChangedEventHandler]$handler) {
    $this.changed = [System.Delegate]::Combine($this.changed, $handler)
  }
  [void] remove_PropertyChanged([PropertyChangedEventHandler]$handler) {
    $this.changed = [System.Delegate]::Remove($this.changed, $handler)
  }
  # Sets one column's text, telling the grid only when it changed.
  [void] Set([string]$name, [string]$value) {
    if ($this.$name -ceq $value) { return }
    $this.$name = $value
    if ($null -ne $this.changed) {
      $this.changed.Invoke($this, (New-Object PropertyChangedEventArgs $name))
    }
  }
}

[xml]$xaml = @'
<Window xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
        xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml"
        Title="ZELVORINE | Music Archive" Width="1050" Height="850" MinWidth="720" MinHeight="620"
        WindowStartupLocation="CenterScreen" Background="#101722" Foreground="#E7EDF7"
        FontFamily="Segoe UI" FontSize="14" FocusManager.FocusedElement="{Binding ElementName=query}">
  <Window.Resources>
    <Style TargetType="Button">
      <Setter Property="Background" Value="#E8C77D"/>
      <Setter Property="Foreground" Value="#172131"/>
      <Setter Property="Padding" Value="12,7"/>
      <Setter Property="Margin" Value="4"/>
    </Style>
    <Style TargetType="TextBox">
      <Setter Property="Background" Value="#202D40"/>
      <Setter Property="Foreground" Value="White"/>
      <Setter Property="Padding" Value="8"/>
      <Setter Property="BorderBrush" Value="#526078"/>
    </Style>
    <!-- The Windows 10/11 theme paints column headers near-white and leaves their text colour to
         the grid, which is white here: headers need colours of their own. -->
    <Style TargetType="DataGridColumnHeader">
      <Setter Property="Background" Value="#202D40"/>
      <Setter Property="Foreground" Value="#E7EDF7"/>
      <Setter Property="FontWeight" Value="SemiBold"/>
      <Setter Property="Padding" Value="8,6"/>
      <Setter Property="BorderBrush" Value="#526078"/>
      <Setter Property="BorderThickness" Value="0,0,0,1"/>
    </Style>
  </Window.Resources>
  <ScrollViewer VerticalScrollBarVisibility="Auto">
    <StackPanel Orientation="Vertical" Margin="28">
      <TextBlock Text="♫  ZELVORINE" Foreground="#E8C77D" FontSize="32" FontWeight="Bold"/>
      <TextBlock Text="MUSIC ARCHIVE V5  /  Akıllı müzik arama" Foreground="#AABBD0" Margin="0,0,0,18"/>

      <TextBlock Text="01  Müzik keşfet" FontSize="18" FontWeight="Bold"/>
      <TextBox x:Name="query" Text="Barış Manço" Margin="0,8" AutomationProperties.Name="Aranacak sanatçı veya eser"/>
      <WrapPanel>
        <ComboBox x:Name="source" Width="170" AutomationProperties.Name="Arama kaynağı">
          <ComboBoxItem Content="YouTube" IsSelected="True"/>
          <ComboBoxItem Content="SoundCloud"/>
          <ComboBoxItem Content="Her ikisi"/>
        </ComboBox>
        <Button x:Name="search" Content="_Müzikleri bul"/>
        <Button x:Name="all" Content="_Tümünü seç"/>
        <Button x:Name="none" Content="_Seçimi kaldır"/>
      </WrapPanel>
      <CheckBox x:Name="strict" IsChecked="True" Foreground="#E8C77D" Margin="0,8"
                Content="_Akıllı filtre: müzik dışı içerikler ve uzun derlemeler gizlensin"/>
      <TextBlock Text="60 saniyeden kısa, süresi belirsiz ve aynı isimli eserler her zaman gizlenir."
                 Foreground="#AABBD0" TextWrapping="Wrap"/>
      <TextBlock x:Name="found" Foreground="#E8C77D" Margin="0,8"/>
      <ListBox x:Name="results" Height="250" Background="#202D40" Foreground="White" SelectionMode="Extended"
               AutomationProperties.Name="Arama sonuçları"/>

      <TextBlock Text="02  Arşiv ayarları" FontSize="18" FontWeight="Bold" Margin="0,14,0,8"/>
      <DockPanel Margin="0,10" LastChildFill="True">
        <Button x:Name="pick" DockPanel.Dock="Right" Content="_Klasör seç"/>
        <TextBox x:Name="dir" AutomationProperties.Name="Hedef klasör"/>
      </DockPanel>
      <WrapPanel>
        <Label Content="_Format" Target="{Binding ElementName=fmt}" Foreground="#E7EDF7"
               VerticalAlignment="Center" Padding="0" Margin="0,0,8,0"/>
        <ComboBox x:Name="fmt" Width="110" Margin="0,0,20,0">
          <ComboBoxItem Content="mp3" IsSelected="True"/>
          <ComboBoxItem Content="flac"/>
          <ComboBoxItem Content="wav"/>
          <ComboBoxItem Content="m4a"/>
          <ComboBoxItem Content="opus"/>
          <ComboBoxItem Content="vorbis"/>
        </ComboBox>
        <Label Content="Ka_lite" Target="{Binding ElementName=quality}" Foreground="#E7EDF7"
               VerticalAlignment="Center" Padding="0" Margin="0,0,8,0"/>
        <ComboBox x:Name="quality" Width="110">
          <ComboBoxItem Content="128K"/>
          <ComboBoxItem Content="192K"/>
          <ComboBoxItem Content="256K"/>
          <ComboBoxItem Content="320K" IsSelected="True"/>
          <ComboBoxItem Content="0"/>
        </ComboBox>
      </WrapPanel>
      <CheckBox x:Name="permit" IsChecked="False" Foreground="White" Margin="0,12"
                Content="İndirme hakkım bulunan ve platformun _izin verdiği içerikleri kullanıyorum."/>
      <WrapPanel>
        <Button x:Name="setup" Content="Motorları _hazırla"/>
        <Button x:Name="start" Content="Toplu indirmeyi _başlat"/>
        <Button x:Name="stop" Content="_Durdur"/>
        <TextBlock x:Name="state" VerticalAlignment="Center" Margin="10,0"/>
      </WrapPanel>
      <TextBlock x:Name="status" Foreground="#E8C77D" TextWrapping="Wrap" Margin="0,8"/>

      <TextBlock Text="03  İndirme merkezi" FontSize="18" FontWeight="Bold"/>
      <DockPanel Margin="0,8" LastChildFill="True">
        <TextBlock x:Name="activity" DockPanel.Dock="Right" Foreground="#AABBD0" Margin="12,0,0,0"/>
        <TextBlock x:Name="summary" Foreground="#E8C77D" TextWrapping="Wrap"/>
      </DockPanel>
      <DataGrid x:Name="queue" Height="220" IsReadOnly="True" CanUserAddRows="False" AutomationProperties.Name="İndirme kuyruğu"
                AutoGenerateColumns="False" CanUserSortColumns="False" HeadersVisibility="Column"
                GridLinesVisibility="None"
                RowHeight="32" Background="#202D40" RowBackground="#202D40"
                AlternatingRowBackground="#28374A" AlternationCount="2" Foreground="White">
        <DataGrid.Columns>
          <DataGridTextColumn Header="Müzik" Binding="{Binding title}" Width="*"/>
          <DataGridTextColumn Header="Durum" Binding="{Binding status}" Width="150"/>
          <DataGridTextColumn Header="İlerleme" Binding="{Binding progress}" Width="95"/>
          <DataGridTextColumn Header="Neden" Binding="{Binding reason}" Width="230"/>
        </DataGrid.Columns>
      </DataGrid>
      <Expander Header="Teknik ayrıntılar" Foreground="#AABBD0" IsExpanded="False" Margin="0,8">
        <TextBox x:Name="logs" Height="110" IsReadOnly="True" TextWrapping="Wrap" AutomationProperties.Name="Teknik ayrıntılar"
                 VerticalScrollBarVisibility="Auto" Margin="0,8"/>
      </Expander>
      <TextBlock Text="Korumalı yayınlar yalnızca arama amaçlıdır. İlk kullanımda motorlar internetten otomatik alınır."
                 Foreground="#AABBD0" TextWrapping="Wrap"/>
    </StackPanel>
  </ScrollViewer>
</Window>
'@

$window = [Windows.Markup.XamlReader]::Load((New-Object System.Xml.XmlNodeReader $xaml))
$ui = @{}
foreach ($name in @('query', 'source', 'strict', 'search', 'all', 'none', 'found', 'results', 'dir',
    'pick', 'fmt', 'quality', 'permit', 'setup', 'start', 'stop', 'state', 'status', 'summary',
    'activity', 'logs', 'queue')) {
  $ui[$name] = $window.FindName($name)
}

$ui.dir.Text = [Environment]::GetFolderPath('MyMusic')

$rows = New-Object 'System.Collections.ObjectModel.ObservableCollection[object]'
$ui.queue.ItemsSource = $rows

# Progress of a batch on the taskbar button, so it can be followed with the window behind others.
$taskbar = New-Object System.Windows.Shell.TaskbarItemInfo
$window.TaskbarItemInfo = $taskbar

# What the window and its search runspace both need. The runspace runs this block first.
$common = {
  # .NET Framework holds back a POST body until the server answers "Expect: 100-continue", or
  # until it tires of waiting; our forms are small, so they go at once.
  [Net.ServicePointManager]::Expect100Continue = $false

  # What a user reads of a failed request: the service's own reason when it gave one (Windows
  # PowerShell keeps the body of an error answer in ErrorDetails and puts only the status line in
  # the exception), else the innermost description of the failure (a task wraps it twice).
  function FailureText($failure) {
    if ($failure -is [System.Management.Automation.ErrorRecord]) {
      $said = ([string]$failure.ErrorDetails.Message).Trim()
      if ($said) { return $said }
      $failure = $failure.Exception
    }
    if ($failure -is [System.Exception]) { return [string]$failure.GetBaseException().Message }
    return [string]$failure
  }
}
. $common

# The client of every request but the search. Loopback only, so no proxy; each request carries
# its own deadline.
$handler = New-Object System.Net.Http.HttpClientHandler
$handler.UseProxy = $false
$http = New-Object System.Net.Http.HttpClient $handler
$http.Timeout = [System.Threading.Timeout]::InfiniteTimeSpan
$http.DefaultRequestHeaders.ExpectContinue = $false

$lateText = 'Hizmet zamanında yanıt vermedi; durumu kontrol edin.'
$startLateText = 'Hizmet zamanında yanıt vermedi; toplu indirme yine de başlamış olabilir. ' +
  'Kuyruğu ve durumu kontrol edin.'
$goneText = 'ZELVORINE Music Archive sona erdi; bu pencereyi kapatabilirsiniz.'

# Window state.
$script:search = $null        # the search in progress: its runspace, handle and deadline
$script:stopping = @()        # searches past their deadline, still ending
$script:requests = New-Object System.Collections.ArrayList  # requests in flight
$script:polling = $false      # a status poll is in flight
$script:failedPolls = 0       # status polls failed in a row
$script:gone = $false         # the service has ended
$script:running = $false      # from the newest status answer ...
$script:tools = $true         # ... until the first one, the buttons stay usable
$script:tracks = @()
$script:centre = $null        # the newest answer of the queue route
$script:batchWasActive = $false

# A URL-encoded form from an ordered table; percent-escapes keep the body plain ASCII, so no text
# encoding can alter Turkish letters.
function Form($fields) {
  $pairs = foreach ($key in $fields.Keys) {
    [System.Net.WebUtility]::UrlEncode([string]$key) + '=' + [System.Net.WebUtility]::UrlEncode([string]$fields[$key])
  }
  return (@($pairs) -join '&')
}

# Starts a request without waiting for it: a GET when `fields` is $null, else a POST of the form.
# When it has ended (answered, failed, or past `seconds`) the timer calls `then` with its outcome
# and `context`.
function Send([string]$route, $fields, [double]$seconds, [scriptblock]$then, $context) {
  $cancel = New-Object System.Threading.CancellationTokenSource
  $cancel.CancelAfter([TimeSpan]::FromSeconds($seconds))
  try {
    if ($null -eq $fields) {
      $task = $http.GetAsync("$base/$route", $cancel.Token)
    } else {
      $content = New-Object System.Net.Http.StringContent((Form $fields), [System.Text.Encoding]::ASCII,
        'application/x-www-form-urlencoded')
      $task = $http.PostAsync("$base/$route", $content, $cancel.Token)
    }
  } catch {
    $cancel.Dispose()
    & $then @{ ok = $false; late = $false; body = ''; failure = (FailureText $_) } $context
    return
  }
  $null = $script:requests.Add(@{ task = $task; cancel = $cancel; then = $then; context = $context })
}

# What became of a finished request: ok with the body, late, or failed with the reason to show.
function Outcome($task) {
  $o = @{ ok = $false; late = $false; body = ''; failure = '' }
  if ($task.IsCanceled) {
    $o.late = $true
    return $o
  }
  if ($task.IsFaulted) {
    $o.failure = FailureText $task.Exception
    return $o
  }
  $answer = $task.Result
  try {
    # The content is read in full before the task ends, so this does not wait.
    $o.body = [string]$answer.Content.ReadAsStringAsync().Result
    $o.ok = $answer.IsSuccessStatusCode
    if (-not $o.ok) {
      $said = $o.body.Trim()
      $o.failure = if ($said) { $said } else { '(' + [int]$answer.StatusCode + ') ' + $answer.ReasonPhrase }
    }
  } finally {
    $answer.Dispose()
  }
  return $o
}

# Hands every finished request to its handler; runs on the window's thread.
function FinishRequests {
  $finished = @()
  for ($i = $script:requests.Count - 1; $i -ge 0; $i--) {
    $r = $script:requests[$i]
    if ($r.task.IsCompleted) {
      $finished = @($r) + $finished
      $script:requests.RemoveAt($i)
    }
  }
  foreach ($r in $finished) {
    $outcome = Outcome $r.task
    $r.cancel.Dispose()
    try { & $r.then $outcome $r.context } catch { }
  }
}

# Posts a form; the answer is not read. A failure (error status, no service) stays in the status
# line until a later post succeeds; a post that takes too long may still have been carried out,
# so it says to look rather than that it failed.
function Post([string]$route, $fields, [double]$seconds = 3, [string]$late = $lateText) {
  Send $route $fields $seconds {
    param($o, $late)
    if ($o.ok) {
      $ui.status.Text = ''
    } elseif ($o.late) {
      $ui.status.Text = $late
    } else {
      $ui.status.Text = $o.failure
    }
  } $late
}

# "mm:ss", and "h:mm:ss" from one hour on; fractions of a second are dropped.
function Duration($seconds) {
  $whole = [double]$seconds
  if (-not ($whole -ge 0 -and $whole -lt 1e12)) { $whole = 0 }
  $whole = [math]::Floor($whole)
  $minutes = [math]::Floor($whole / 60)
  if ($minutes -lt 60) { return '{0:00}:{1:00}' -f $minutes, ($whole % 60) }
  return '{0}:{1:00}:{2:00}' -f [math]::Floor($minutes / 60), ($minutes % 60), ($whole % 60)
}

# Bytes per second in the units yt-dlp prints: "1.20 MiB/s".
function Speed([double]$bytes) {
  $units = @('B', 'KiB', 'MiB', 'GiB', 'TiB')
  $u = 0
  while ($bytes -ge 1024 -and $u -lt $units.Count - 1) {
    $bytes /= 1024
    $u++
  }
  return $bytes.ToString('0.00', [Globalization.CultureInfo]::InvariantCulture) + ' ' + $units[$u] + '/s'
}

function IsNumber($v) { return ($v -is [double] -or $v -is [int] -or $v -is [long] -or $v -is [decimal]) -and $v -ge 0 }

# What the active row is doing, as the service measured it.
function Activity($row) {
  if ($null -eq $row) { return '' }
  if (IsNumber $row.wait) { return 'Site isteğiyle bekleniyor: ' + [math]::Ceiling([double]$row.wait) + ' sn' }
  $parts = @()
  if (IsNumber $row.speed) { $parts += Speed $row.speed }
  if (IsNumber $row.eta) { $parts += 'kalan ' + (Duration $row.eta) }
  if ($parts.Count -eq 0) { return '' }
  return 'İndiriliyor: ' + ($parts -join ' · ')
}

$atWork = @('İndiriliyor', 'Arşivde mevcut', 'Dönüştürülüyor')
$finalWords = @('Tamamlandı', 'Hata', 'Durduruldu', 'İptal edildi')

# A batch is under way: the service is busy and a row is still waiting or being worked on.
function BatchActive {
  if (-not $script:running) { return $false }
  foreach ($t in $script:tracks) {
    if ([string]$t.status -eq 'Bekliyor' -or $atWork -contains [string]$t.status) { return $true }
  }
  return $false
}

function SelectedRows {
  return @($ui.results.Items | Where-Object { $_.IsSelected })
}

# The start button follows the selection at once, and the service's state at each poll.
function UpdateStart {
  $ui.start.IsEnabled = (-not $script:gone) -and (-not $script:running) -and $script:tools -and
    ($ui.results.SelectedItems.Count -gt 0)
}

# The service has ended (for instance through the browser page's "Uygulamayı kapat"): nothing
# here can work any more, and the window says so instead of failing at every click.
$serviceControls = @('query', 'source', 'strict', 'search', 'all', 'none', 'results', 'dir', 'pick',
  'fmt', 'quality', 'permit', 'setup', 'start', 'stop')
function SetGone([bool]$gone) {
  if ($script:gone -eq $gone) { return }
  $script:gone = $gone
  if ($gone) {
    foreach ($name in $serviceControls) { $ui[$name].IsEnabled = $false }
    $ui.state.Text = 'Program sona erdi'
    $ui.status.Text = $goneText
    $ui.activity.Text = ''
    $taskbar.ProgressState = [System.Windows.Shell.TaskbarItemProgressState]::None
  } else {
    foreach ($name in @('query', 'source', 'strict', 'all', 'none', 'results', 'dir', 'pick', 'fmt',
        'quality', 'permit', 'stop')) { $ui[$name].IsEnabled = $true }
    if ($ui.status.Text -ceq $goneText) { $ui.status.Text = '' }
  }
}

# The search: in a runspace of this process, so the window stays responsive while it runs; the
# timer collects it, and gives up on it after its deadline.
$searchScript = {
  param($base, $q, $source, $strict)
  $ProgressPreference = 'SilentlyContinue'
  try {
    $body = 'q=' + [System.Net.WebUtility]::UrlEncode($q) +
      '&source=' + [System.Net.WebUtility]::UrlEncode($source) +
      '&strict=' + [System.Net.WebUtility]::UrlEncode($strict)
    $answer = Invoke-WebRequest -UseBasicParsing -Method Post -Uri "$base/search" -TimeoutSec 165 `
      -ContentType 'application/x-www-form-urlencoded' -Body $body -ErrorAction Stop
    $items = ConvertFrom-Json $answer.Content -ErrorAction Stop
    foreach ($item in $items) {
      [pscustomobject]@{ title = $item.title; url = $item.url; artist = $item.artist
        duration = $item.duration; source = $item.source }
    }
  } catch {
    [pscustomobject]@{ error = FailureText $_ }
  }
}
# The route answers within 165 seconds; a little more for the runspace's own start.
$searchSeconds = 175

$ui.search.Add_Click({
  if ($null -ne $script:search -or $script:gone) { return }
  $ui.results.Items.Clear()
  $ui.found.Text = 'Aranıyor...'
  $ui.search.IsEnabled = $false
  UpdateStart
  $q = $ui.query.Text
  $source = [string]$ui.source.SelectedItem.Content
  $strict = if ($ui.strict.IsChecked) { 'yes' } else { 'no' }
  $ps = [powershell]::Create()
  $null = $ps.AddScript($common.ToString()).AddStatement().AddScript($searchScript.ToString())
  foreach ($value in @($base, $q, $source, $strict)) { $null = $ps.AddArgument($value) }
  $script:search = @{ ps = $ps; handle = $ps.BeginInvoke(); deadline = [DateTime]::UtcNow.AddSeconds($searchSeconds) }
})

$ui.query.Add_KeyDown({
  param($control, $e)
  if ($e.Key -eq [System.Windows.Input.Key]::Enter -and $ui.search.IsEnabled) {
    $ui.search.RaiseEvent((New-Object System.Windows.RoutedEventArgs ([System.Windows.Controls.Button]::ClickEvent)))
  }
})

$ui.results.Add_SelectionChanged({ UpdateStart })
$ui.all.Add_Click({ $ui.results.SelectAll() })
$ui.none.Add_Click({ $ui.results.UnselectAll() })
$ui.setup.Add_Click({ Post 'setup' ([ordered]@{}) })
$ui.stop.Add_Click({ Post 'stop' ([ordered]@{}) })

$ui.start.Add_Click({
  $selected = SelectedRows
  $permit = if ($ui.permit.IsChecked) { 'yes' } else { 'no' }
  # The service creates the target folder before it answers; a network or sleeping disk may take
  # its time.
  Post 'start' ([ordered]@{
    urls = (@($selected | ForEach-Object { [string]$_.Tag }) -join "`n")
    titles = (@($selected | ForEach-Object { [string]$_.Content }) -join "`n")
    dir = $ui.dir.Text
    format = [string]$ui.fmt.SelectedItem.Content
    quality = [string]$ui.quality.SelectedItem.Content
    permit = $permit
  }) 60 $startLateText
})

$ui.pick.Add_Click({
  $dialog = New-Object System.Windows.Forms.FolderBrowserDialog
  # The dialog opens at the folder already chosen (or at its default place when that is missing).
  $dialog.SelectedPath = $ui.dir.Text
  try {
    if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) {
      $ui.dir.Text = $dialog.SelectedPath
    }
  } finally {
    $dialog.Dispose()
  }
})

function CollectSearch {
  # Searches given up on are disposed once they have stopped.
  $script:stopping = @(foreach ($old in $script:stopping) {
    if ([string]$old.InvocationStateInfo.State -in @('Stopped', 'Completed', 'Failed')) { $old.Dispose() } else { $old }
  })
  $job = $script:search
  if ($null -eq $job) { return }
  $errors = @()
  $records = @()
  if (-not $job.handle.IsCompleted) {
    if ([DateTime]::UtcNow -lt $job.deadline) { return }
    $null = $job.ps.BeginStop($null, $null)
    $script:stopping += $job.ps
    $errors += 'Arama zamanında bitmedi.'
  } else {
    try {
      $records = @($job.ps.EndInvoke($job.handle))
    } catch {
      # A search that died on its own still has to end, or the button stays disabled.
      $errors += FailureText $_
    }
    # What went wrong outside the search's own error handling is said too, never dropped.
    foreach ($failure in @($job.ps.Streams.Error)) {
      $reason = FailureText $failure
      if ($reason -and $errors -notcontains $reason) { $errors += $reason }
    }
    $job.ps.Dispose()
  }
  foreach ($record in $records) {
    if ($null -eq $record) { continue }
    if ($record.PSObject.Properties['error']) {
      $errors += [string]$record.error
      continue
    }
    $row = New-Object System.Windows.Controls.ListBoxItem
    $row.Content = '[' + $record.source + '] ' + $record.title + '  |  ' + $record.artist + '  |  ' +
      (Duration $record.duration)
    $row.Tag = [string]$record.url
    $null = $ui.results.Items.Add($row)
  }
  $script:search = $null
  $ui.search.IsEnabled = $script:tools -and -not $script:gone
  $ui.found.Text = [string]$ui.results.Items.Count + ' filtrelenmiş eser. Ctrl veya Shift ile seçin. ' +
    ($errors -join ' | ')
}

# The queue rows, changed in place: the status answer's rows with what the queue route knows of
# each. The two answers come from two requests; the route's rows count only when they are as many.
function ShowQueue {
  $list = @($script:tracks)
  $info = @()
  if ($null -ne $script:centre -and $null -ne $script:centre.rows) { $info = @($script:centre.rows) }
  $aligned = $info.Count -eq $list.Count -and $list.Count -gt 0
  while ($rows.Count -gt $list.Count) { $rows.RemoveAt($rows.Count - 1) }
  $active = -1
  for ($i = 0; $i -lt $list.Count; $i++) {
    if ($i -ge $rows.Count) { $rows.Add([queueRow]::new()) }
    $t = $list[$i]
    $reason = ''
    if ($aligned -and [string]$t.status -eq 'Hata') { $reason = [string]$info[$i].reason }
    $rows[$i].Set('title', [string]$t.title)
    $rows[$i].Set('status', [string]$t.status)
    $rows[$i].Set('progress', [string]$t.progress)
    $rows[$i].Set('reason', $reason)
    if ($active -lt 0 -and $atWork -contains [string]$t.status) { $active = $i }
  }
  $ui.summary.Text = if ($aligned) { [string]$script:centre.summary } else { '' }
  $ui.activity.Text = if ($aligned -and $active -ge 0) { Activity $info[$active] } else { '' }
  ShowTaskbar $list $(if ($aligned -and $active -ge 0) { $info[$active] } else { $null }) $active
}

# The batch on the taskbar button: the share of rows that have ended, with the active row's own
# progress; paused while the site makes us wait.
function ShowTaskbar($list, $activeInfo, [int]$active) {
  if (-not (BatchActive) -or $list.Count -eq 0) {
    $taskbar.ProgressState = [System.Windows.Shell.TaskbarItemProgressState]::None
    return
  }
  $ended = @($list | Where-Object { $finalWords -contains [string]$_.status }).Count
  $part = 0.0
  if ($active -ge 0) {
    $percent = 0.0
    $text = ([string]$list[$active].progress) -replace '[~%\s]', ''
    if ([double]::TryParse($text, [Globalization.NumberStyles]::Float,
        [Globalization.CultureInfo]::InvariantCulture, [ref]$percent)) {
      $part = [math]::Max(0.0, [math]::Min(1.0, $percent / 100))
    }
  }
  $taskbar.ProgressValue = [math]::Min(1.0, ($ended + $part) / $list.Count)
  $taskbar.ProgressState = if ($null -ne $activeInfo -and (IsNumber $activeInfo.wait)) {
    [System.Windows.Shell.TaskbarItemProgressState]::Paused
  } else {
    [System.Windows.Shell.TaskbarItemProgressState]::Normal
  }
}

# The end of a batch flashes the taskbar button until the window comes forward, unless it is in
# front already. WPF has no call for it; FlashWindowEx is declared in memory (no compiler, no
# file). A flash that cannot be made is simply left out.
function FlashTaskbar {
  if ($window.IsActive) { return }
  try {
    if ($null -eq $script:user32) {
      $name = New-Object System.Reflection.AssemblyName 'ZelvorineFlash'
      $assembly = [AppDomain]::CurrentDomain.DefineDynamicAssembly($name, [System.Reflection.Emit.AssemblyBuilderAccess]::Run)
      $module = $assembly.DefineDynamicModule('ZelvorineFlash')
      $info = $module.DefineType('FLASHWINFO', 'Public, Sealed, SequentialLayout, BeforeFieldInit', [System.ValueType])
      $null = $info.DefineField('cbSize', [UInt32], 'Public')
      $null = $info.DefineField('hwnd', [IntPtr], 'Public')
      $null = $info.DefineField('dwFlags', [UInt32], 'Public')
      $null = $info.DefineField('uCount', [UInt32], 'Public')
      $null = $info.DefineField('dwTimeout', [UInt32], 'Public')
      $infoType = $info.CreateType()
      $calls = $module.DefineType('User32', 'Public, Sealed, Abstract')
      $method = $calls.DefinePInvokeMethod('FlashWindowEx', 'user32.dll', 'Public, Static, PinvokeImpl',
        'Standard', [bool], [Type[]]@($infoType.MakeByRefType()), 'Winapi', 'Auto')
      $method.SetImplementationFlags('PreserveSig')
      $script:user32 = @{ calls = $calls.CreateType(); info = $infoType }
    }
    $flash = [Activator]::CreateInstance($script:user32.info)
    $flash.cbSize = [UInt32][System.Runtime.InteropServices.Marshal]::SizeOf($script:user32.info)
    $flash.hwnd = (New-Object System.Windows.Interop.WindowInteropHelper $window).Handle
    $flash.dwFlags = [UInt32]14  # FLASHW_TRAY | FLASHW_TIMERNOFG: the button, until the window is in front
    $null = $script:user32.calls::FlashWindowEx([ref]$flash)
  } catch { }
}

function ShowStatus($s) {
  $script:running = $s.running -eq $true
  $script:tools = $s.tools -eq $true
  $script:tracks = @(foreach ($t in @($s.tracks)) { if ($null -ne $t) { $t } })
  $ui.state.Text = if ($script:running) { 'Çalışıyor' } else { 'Hazır' }
  $ui.setup.IsEnabled = (-not $script:running) -and (-not $script:tools)
  UpdateStart
  if ($null -eq $script:search) { $ui.search.IsEnabled = $script:tools }
  ShowQueue
  $log = @(foreach ($line in @($s.log)) { if ($null -ne $line) { [string]$line } }) -join "`r`n"
  if ($log -cne $ui.logs.Text) {
    $ui.logs.Text = $log
    $ui.logs.ScrollToEnd()
  }
  $active = BatchActive
  if ($script:batchWasActive -and -not $active -and -not $script:running) { FlashTaskbar }
  $script:batchWasActive = $active
}

# Polls the status and the download centre, one round at a time. Three failed polls in a row
# mean the service has ended.
function Poll {
  if ($script:polling) { return }
  $script:polling = $true
  Send 'status' $null 2 {
    param($o)
    $script:polling = $false
    $s = $null
    if ($o.ok) { try { $s = ConvertFrom-Json $o.body -ErrorAction Stop } catch { $s = $null } }
    if ($null -eq $s) {
      # The service may be busy; the window keeps what it shows until it is clearly gone.
      $script:failedPolls++
      if ($script:failedPolls -ge 3) { SetGone $true }
      return
    }
    $script:failedPolls = 0
    SetGone $false
    ShowStatus $s
  }
  Send 'queue' $null 2 {
    param($o)
    if (-not $o.ok) { return }
    try { $script:centre = ConvertFrom-Json $o.body -ErrorAction Stop } catch { return }
    ShowQueue
  }
}

# Answers of requests are handed over often, so a click's result shows at once.
$pump = New-Object System.Windows.Threading.DispatcherTimer
$pump.Interval = [TimeSpan]::FromMilliseconds(100)
$pump.Add_Tick({
  try { FinishRequests } catch { }
})
$pump.Start()

$timer = New-Object System.Windows.Threading.DispatcherTimer
$timer.Interval = [TimeSpan]::FromSeconds(1)
$timer.Add_Tick({
  # An exception escaping a handler would end the whole window, so a tick that goes wrong
  # is simply skipped; the next one tries again.
  try { CollectSearch } catch { }
  try { Poll } catch { $script:polling = $false }
})
$timer.Start()

Post 'setup' ([ordered]@{})

# A question with the answers "Evet" and "Hayır", whatever the language of Windows; "Hayır" is
# what Enter and Esc choose.
function Ask([string]$question) {
  $dialog = New-Object System.Windows.Window
  $dialog.Title = $window.Title
  $dialog.Owner = $window
  $dialog.WindowStartupLocation = 'CenterOwner'
  $dialog.SizeToContent = 'WidthAndHeight'
  $dialog.ResizeMode = 'NoResize'
  $dialog.ShowInTaskbar = $false
  $dialog.Background = $window.Background
  $dialog.Foreground = $window.Foreground
  $dialog.FontFamily = $window.FontFamily
  $dialog.FontSize = $window.FontSize
  $panel = New-Object System.Windows.Controls.StackPanel
  $panel.Margin = New-Object System.Windows.Thickness 20
  $text = New-Object System.Windows.Controls.TextBlock
  $text.Text = $question
  $text.TextWrapping = 'Wrap'
  $text.MaxWidth = 420
  $text.Margin = New-Object System.Windows.Thickness 0, 0, 0, 16
  $buttons = New-Object System.Windows.Controls.StackPanel
  $buttons.Orientation = 'Horizontal'
  $buttons.HorizontalAlignment = 'Right'
  foreach ($choice in @(@('_Evet', $true), @('_Hayır', $false))) {
    $button = New-Object System.Windows.Controls.Button
    $button.Content = $choice[0]
    $button.Padding = New-Object System.Windows.Thickness 12, 7, 12, 7
    $button.Margin = New-Object System.Windows.Thickness 4
    $button.MinWidth = 80
    $button.Background = $ui.search.Background
    $button.Foreground = $ui.search.Foreground
    if ($choice[1]) {
      $button.Add_Click({ [System.Windows.Window]::GetWindow($this).DialogResult = $true })
    } else {
      $button.IsCancel = $true
      $button.IsDefault = $true
    }
    $null = $buttons.Children.Add($button)
  }
  $null = $panel.Children.Add($text)
  $null = $panel.Children.Add($buttons)
  $dialog.Content = $panel
  return $dialog.ShowDialog() -eq $true
}

# Closing during a batch asks first, as the terminal does: a stray click must not end downloads.
$window.Add_Closing({
  param($control, $e)
  if ($script:gone -or -not (BatchActive)) { return }
  if (-not (Ask 'İndirme sürüyor. Durdurup çıkılsın mı?')) { $e.Cancel = $true }
})

# The running download is stopped before the script ends, which ends the program; this one post
# waits (briefly), as nothing comes after it.
$window.Add_Closed({
  $timer.Stop()
  $pump.Stop()
  if ($script:gone) { return }
  try {
    $content = New-Object System.Net.Http.StringContent('', [System.Text.Encoding]::ASCII,
      'application/x-www-form-urlencoded')
    $null = $http.PostAsync("$base/stop", $content).Wait(3000)
  } catch { }
})

# The window may open behind others after its start of a few seconds: bring it forward once.
$window.Add_ContentRendered({
  $null = $window.Activate()
  $window.Topmost = $true
  $window.Topmost = $false
  $null = $ui.query.Focus()
})

# CenterScreen does not keep a window inside the screen: on a small or scaled display its title
# bar would open above the top edge. The content scrolls, so the window shrinks to fit instead,
# on the monitor it opens on: the one holding the mouse pointer, which need not be the primary
# one. Screens measure in device pixels, the window in device-independent units.
try {
  $screen = [System.Windows.Forms.Screen]::FromPoint([System.Windows.Forms.Cursor]::Position)
  $scale = [System.Windows.Forms.Screen]::PrimaryScreen.Bounds.Width / [System.Windows.SystemParameters]::PrimaryScreenWidth
  if (-not ($scale -gt 0)) { $scale = 1.0 }
  $area = $screen.WorkingArea
  $areaLeft = $area.Left / $scale
  $areaTop = $area.Top / $scale
  $areaWidth = $area.Width / $scale
  $areaHeight = $area.Height / $scale
  $window.MinWidth = [math]::Min($window.MinWidth, $areaWidth)
  $window.MinHeight = [math]::Min($window.MinHeight, $areaHeight)
  $window.Width = [math]::Min($window.Width, $areaWidth)
  $window.Height = [math]::Min($window.Height, $areaHeight)
  $window.WindowStartupLocation = 'Manual'
  $window.Left = $areaLeft + ($areaWidth - $window.Width) / 2
  $window.Top = $areaTop + ($areaHeight - $window.Height) / 2
} catch { }

$null = $window.ShowDialog()

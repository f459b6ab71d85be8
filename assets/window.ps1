param([string]$base)

# The desktop window of ZELVORINE: a WPF window that drives the local service over HTTP.
# The launcher hides our console, so nothing may be written to it: every call whose value
# would reach the output stream is discarded on purpose.
# The progress bar of the web cmdlets would draw on the hidden console and slow each request.
$ProgressPreference = 'SilentlyContinue'

Add-Type -AssemblyName PresentationFramework
Add-Type -AssemblyName PresentationCore
Add-Type -AssemblyName WindowsBase
Add-Type -AssemblyName System.Windows.Forms
# The folder dialog takes the system's look instead of the Windows 2000 one.
[System.Windows.Forms.Application]::EnableVisualStyles()

[xml]$xaml = @'
<Window xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
        xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml"
        Title="ZELVORINE | Music Archive" Width="1050" Height="850" MinWidth="720" MinHeight="620"
        WindowStartupLocation="CenterScreen" Background="#101722" Foreground="#E7EDF7"
        FontFamily="Segoe UI" FontSize="14">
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
      <TextBox x:Name="query" Text="Barış Manço" Margin="0,8"/>
      <WrapPanel>
        <ComboBox x:Name="source" Width="170">
          <ComboBoxItem Content="YouTube" IsSelected="True"/>
          <ComboBoxItem Content="SoundCloud"/>
          <ComboBoxItem Content="Her ikisi"/>
        </ComboBox>
        <Button x:Name="search" Content="Müzikleri bul"/>
        <Button x:Name="all" Content="Tümünü seç"/>
        <Button x:Name="none" Content="Seçimi kaldır"/>
      </WrapPanel>
      <CheckBox x:Name="strict" IsChecked="True" Foreground="#E8C77D" Margin="0,8"
                Content="Akıllı filtre: müzik dışı içerikler ve uzun derlemeler gizlensin"/>
      <TextBlock Text="60 saniyeden kısa, süresi belirsiz ve aynı isimli eserler her zaman gizlenir."
                 Foreground="#AABBD0" TextWrapping="Wrap"/>
      <TextBlock x:Name="found" Foreground="#E8C77D" Margin="0,8"/>
      <ListBox x:Name="results" Height="250" Background="#202D40" Foreground="White" SelectionMode="Extended"/>

      <TextBlock Text="02  Arşiv ayarları" FontSize="18" FontWeight="Bold" Margin="0,14,0,8"/>
      <DockPanel Margin="0,10" LastChildFill="True">
        <Button x:Name="pick" DockPanel.Dock="Right" Content="Klasör seç"/>
        <TextBox x:Name="dir"/>
      </DockPanel>
      <WrapPanel>
        <TextBlock Text="Format" VerticalAlignment="Center" Margin="0,0,8,0"/>
        <ComboBox x:Name="fmt" Width="110" Margin="0,0,20,0">
          <ComboBoxItem Content="mp3" IsSelected="True"/>
          <ComboBoxItem Content="flac"/>
          <ComboBoxItem Content="wav"/>
          <ComboBoxItem Content="m4a"/>
          <ComboBoxItem Content="opus"/>
          <ComboBoxItem Content="vorbis"/>
        </ComboBox>
        <TextBlock Text="Kalite"/>
        <ComboBox x:Name="quality" Width="110">
          <ComboBoxItem Content="128K"/>
          <ComboBoxItem Content="192K"/>
          <ComboBoxItem Content="256K"/>
          <ComboBoxItem Content="320K" IsSelected="True"/>
          <ComboBoxItem Content="0"/>
        </ComboBox>
      </WrapPanel>
      <CheckBox x:Name="permit" IsChecked="False" Foreground="White" Margin="0,12"
                Content="İndirme hakkım bulunan ve platformun izin verdiği içerikleri kullanıyorum."/>
      <WrapPanel>
        <Button x:Name="setup" Content="Motorları hazırla"/>
        <Button x:Name="start" Content="Toplu indirmeyi başlat"/>
        <Button x:Name="stop" Content="Durdur"/>
        <TextBlock x:Name="state" VerticalAlignment="Center" Margin="10,0"/>
      </WrapPanel>
      <TextBlock x:Name="status" Foreground="#E8C77D" TextWrapping="Wrap" Margin="0,8"/>

      <TextBlock Text="03  İndirme merkezi" FontSize="18" FontWeight="Bold"/>
      <DataGrid x:Name="queue" Height="220" IsReadOnly="True" CanUserAddRows="False"
                AutoGenerateColumns="False" CanUserSortColumns="False" HeadersVisibility="Column"
                GridLinesVisibility="None"
                RowHeight="32" Background="#202D40" RowBackground="#202D40"
                AlternatingRowBackground="#28374A" AlternationCount="2" Foreground="White">
        <DataGrid.Columns>
          <DataGridTextColumn Header="Müzik" Binding="{Binding title}" Width="*"/>
          <DataGridTextColumn Header="Durum" Binding="{Binding status}" Width="150"/>
          <DataGridTextColumn Header="İlerleme" Binding="{Binding progress}" Width="95"/>
        </DataGrid.Columns>
      </DataGrid>
      <Expander Header="Teknik ayrıntılar" Foreground="#AABBD0" IsExpanded="False" Margin="0,8">
        <TextBox x:Name="logs" Height="110" IsReadOnly="True" TextWrapping="Wrap"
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
    'pick', 'fmt', 'quality', 'permit', 'setup', 'start', 'stop', 'state', 'status', 'logs', 'queue')) {
  $ui[$name] = $window.FindName($name)
}

$ui.dir.Text = [Environment]::GetFolderPath('MyMusic')

# What the window and its search job both need. The job runs in a process of its own, which gets
# this block as its initialisation script.
$common = {
  # .NET Framework holds back a POST body until the server answers "Expect: 100-continue", or
  # until it tires of waiting; our forms are small, so they go at once.
  [Net.ServicePointManager]::Expect100Continue = $false

  # What a user reads of a failed request: the service's own reason when it gave one (Windows
  # PowerShell keeps the body of an error answer in ErrorDetails and puts only the status line in
  # the exception), else the web client's description of the failure.
  function FailureText($failure) {
    $said = ([string]$failure.ErrorDetails.Message).Trim()
    if ($said) { return $said }
    return [string]$failure.Exception.Message
  }
}
. $common

# The background job of the search in progress, or $null; at most one exists.
$script:searchJob = $null

# A URL-encoded form from an ordered table; percent-escapes keep the body plain ASCII, so the
# web client's default text encoding cannot alter Turkish letters.
function Form($fields) {
  $pairs = foreach ($key in $fields.Keys) {
    [System.Net.WebUtility]::UrlEncode([string]$key) + '=' + [System.Net.WebUtility]::UrlEncode([string]$fields[$key])
  }
  return (@($pairs) -join '&')
}

# Posts a form and ignores the answer; a failure (error status, time-out, no service) stays
# visible in the status line until another failure replaces it.
function Post([string]$route, $fields) {
  try {
    $null = Invoke-WebRequest -UseBasicParsing -Method Post -Uri "$base/$route" -TimeoutSec 3 `
      -ContentType 'application/x-www-form-urlencoded' -Body (Form $fields) -ErrorAction Stop
  } catch {
    $ui.status.Text = FailureText $_
  }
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

function SelectedRows {
  return @($ui.results.Items | Where-Object { $_.IsSelected })
}

$ui.search.Add_Click({
  if ($null -ne $script:searchJob) { return }
  $ui.results.Items.Clear()
  $ui.found.Text = 'Aranıyor...'
  $ui.search.IsEnabled = $false
  $q = $ui.query.Text
  $source = [string]$ui.source.SelectedItem.Content
  $strict = if ($ui.strict.IsChecked) { 'yes' } else { 'no' }
  # The search may take minutes; a job keeps the window responsive while it runs.
  $script:searchJob = Start-Job -InitializationScript $common `
    -ArgumentList $base, $q, $source, $strict -ScriptBlock {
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
})

$ui.query.Add_KeyDown({
  param($control, $e)
  if ($e.Key -eq [System.Windows.Input.Key]::Enter -and $ui.search.IsEnabled) {
    $ui.search.RaiseEvent((New-Object System.Windows.RoutedEventArgs ([System.Windows.Controls.Button]::ClickEvent)))
  }
})

$ui.all.Add_Click({ $ui.results.SelectAll() })
$ui.none.Add_Click({ $ui.results.UnselectAll() })
$ui.setup.Add_Click({ Post 'setup' ([ordered]@{}) })
$ui.stop.Add_Click({ Post 'stop' ([ordered]@{}) })

$ui.start.Add_Click({
  $rows = SelectedRows
  $permit = if ($ui.permit.IsChecked) { 'yes' } else { 'no' }
  Post 'start' ([ordered]@{
    urls = (@($rows | ForEach-Object { [string]$_.Tag }) -join "`n")
    titles = (@($rows | ForEach-Object { [string]$_.Content }) -join "`n")
    dir = $ui.dir.Text
    format = [string]$ui.fmt.SelectedItem.Content
    quality = [string]$ui.quality.SelectedItem.Content
    permit = $permit
  })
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
  $job = $script:searchJob
  if ($null -eq $job -or [string]$job.State -notin @('Completed', 'Failed', 'Stopped')) { return }
  $errors = @()
  $records = @()
  $jobErrors = @()
  try {
    $records = @(Receive-Job -Job $job -ErrorAction SilentlyContinue -ErrorVariable jobErrors)
  } catch {
    # A job that died on its own still has to end the search, or the button stays disabled.
    $errors += FailureText $_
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
  # A job that died (blocked by security software, killed) tells why only in its errors and its
  # state; the user reads that reason instead of a bare count.
  $reasons = @($jobErrors | ForEach-Object { FailureText $_ })
  if ([string]$job.State -eq 'Failed') {
    $reasons += @($job.ChildJobs | ForEach-Object { [string]$_.JobStateInfo.Reason.Message })
  }
  foreach ($reason in $reasons) {
    if ($reason -and $errors -notcontains $reason) { $errors += $reason }
  }
  Remove-Job -Job $job -Force -ErrorAction SilentlyContinue
  $script:searchJob = $null
  $ui.search.IsEnabled = $true
  $ui.found.Text = [string]$ui.results.Items.Count + ' filtrelenmiş eser. Ctrl veya Shift ile seçin. ' +
    ($errors -join ' | ')
}

function PollStatus {
  try {
    $answer = Invoke-WebRequest -UseBasicParsing -Uri "$base/status" -TimeoutSec 2 -ErrorAction Stop
    $s = ConvertFrom-Json $answer.Content -ErrorAction Stop
  } catch {
    # The service may be busy or gone; the window keeps what it shows.
    return
  }
  $running = $s.running -eq $true
  $tools = $s.tools -eq $true
  $ui.state.Text = if ($running) { 'Çalışıyor' } else { 'Hazır' }
  $ui.setup.IsEnabled = (-not $running) -and (-not $tools)
  $ui.start.IsEnabled = (-not $running) -and $tools -and ($ui.results.SelectedItems.Count -gt 0)
  if ($null -eq $script:searchJob) { $ui.search.IsEnabled = $tools }
  # A new row list scrolls the grid back to its top; the user's place is kept.
  $scroller = if ($ui.queue.Template) { $ui.queue.Template.FindName('DG_ScrollViewer', $ui.queue) }
  $offset = if ($scroller) { $scroller.VerticalOffset } else { 0 }
  $ui.queue.ItemsSource = @(foreach ($t in @($s.tracks)) { if ($null -ne $t) { $t } })
  if ($scroller) { $scroller.ScrollToVerticalOffset($offset) }
  $log = @(foreach ($line in @($s.log)) { if ($null -ne $line) { [string]$line } }) -join "`r`n"
  if ($log -cne $ui.logs.Text) {
    $ui.logs.Text = $log
    $ui.logs.ScrollToEnd()
  }
}

$timer = New-Object System.Windows.Threading.DispatcherTimer
$timer.Interval = [TimeSpan]::FromSeconds(1)
$timer.Add_Tick({
  # An exception escaping a handler would end the whole window, so a tick that goes wrong
  # is simply skipped; the next one tries again.
  try { CollectSearch } catch { }
  try { PollStatus } catch { }
})
$timer.Start()

Post 'setup' ([ordered]@{})

$window.Add_Closed({
  $timer.Stop()
  Post 'stop' ([ordered]@{})
})

# The window may open behind others after its start of a few seconds: bring it forward once.
$window.Add_ContentRendered({
  $null = $window.Activate()
  $window.Topmost = $true
  $window.Topmost = $false
})

# CenterScreen does not keep a window inside the screen: on a small or scaled display its title
# bar would open above the top edge. The content scrolls, so the window shrinks to fit instead.
$area = [System.Windows.SystemParameters]::WorkArea
$window.MinWidth = [math]::Min($window.MinWidth, $area.Width)
$window.MinHeight = [math]::Min($window.MinHeight, $area.Height)
$window.Width = [math]::Min($window.Width, $area.Width)
$window.Height = [math]::Min($window.Height, $area.Height)

$null = $window.ShowDialog()

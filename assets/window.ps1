param([string]$base)

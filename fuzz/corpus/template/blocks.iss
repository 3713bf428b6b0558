{{range .Files}}{{.Source}}|{{.DestDir}}
{{else}}none{{end}}{{if and .OneClick (not .Debug)}}one{{else if eq .Language "german" "french"}}lang{{end}}{{/* note */}}{{- "x" -}} {{printf "%s" .AppName}} {{(.AppName)}} {{`raw`}} {{3}} {{true}}

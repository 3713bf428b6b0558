/*
 * Turns a filled ManifestData into the AppxManifest.xml text. The struct is first copied into a
 * map of template values, and the template, parsed once and kept for the life of the process, is
 * executed over that map. Values go through the xml function on their way into the text, so
 * callers hand over raw, unescaped strings. A value that cannot be rendered comes back as an error
 * in the Result, whereas a fault in the template itself ends the program.
 */
#include "packer/packers/msix/manifest.h"

#include <cstdio>
#include <cstdlib>

#include "packer/template/template.h"
#include "packer/template/xml_escape.h"

namespace qh::packer::msix {
namespace {

// Capability elements come before rescap:Capability ones: the manifest
// schema lists them in that sequence, and makeappx rejects other orders.
constexpr std::string_view kManifestTemplate = R"XML(<?xml version="1.0" encoding="utf-8"?>
<Package
  xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
  xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/windows10"
  xmlns:uap10="http://schemas.microsoft.com/appx/manifest/uap/windows10/10"
  xmlns:rescap="http://schemas.microsoft.com/appx/manifest/foundation/windows10/restrictedcapabilities"
  IgnorableNamespaces="uap uap10 rescap">
  <Identity Name="{{xml .IdentityName}}" Version="{{xml .Version}}" Publisher="{{xml .Publisher}}" ProcessorArchitecture="{{xml .ProcessorArch}}" />
  <Properties>
    <DisplayName>{{xml .DisplayName}}</DisplayName>
    <PublisherDisplayName>{{xml .PublisherDisplayName}}</PublisherDisplayName>
    <Description>{{xml .Description}}</Description>
    <Logo>{{xml .PropertiesLogo}}</Logo>
  </Properties>
  <Resources>
    <Resource Language="{{xml .Language}}" />
  </Resources>
  <Dependencies>
    <TargetDeviceFamily Name="Windows.Desktop" MinVersion="{{xml .MinVersion}}" MaxVersionTested="{{xml .MaxVersionTested}}" />
  </Dependencies>
  <Capabilities>
{{- range .Capabilities}}{{if not .Restricted}}
    <Capability Name="{{xml .Name}}" />
{{- end}}{{end}}
{{- range .Capabilities}}{{if .Restricted}}
    <rescap:Capability Name="{{xml .Name}}" />
{{- end}}{{end}}
  </Capabilities>
  <Applications>
    <Application Id="{{xml .ApplicationID}}" Executable="{{xml .Executable}}" uap10:RuntimeBehavior="packagedClassicApp" uap10:TrustLevel="mediumIL">
      <uap:VisualElements DisplayName="{{xml .VisualDisplayName}}" Description="{{xml .VisualDescription}}" Square150x150Logo="{{xml .Square150x150Logo}}" Square44x44Logo="{{xml .Square44x44Logo}}" BackgroundColor="{{xml .BackgroundColor}}" />
    </Application>
  </Applications>
</Package>
)XML";

// The function-local static makes the first call parse the template and later calls reuse it; C++
// guarantees a single initialization even when several threads render at once.
const tmpl::Template& manifestTemplate() {
  static const tmpl::Template parsed = [] {
    // The function has to be registered under the name xml, since that is what the placeholders
    // call.
    Result<tmpl::Template> t =
        tmpl::Template::parse("msix-manifest", kManifestTemplate, {{"xml", tmpl::xmlFunction()}});
    // The template is a constant of the program, so a parse failure cannot come from user input
    // and no caller could recover from it.
    if (!t.ok()) {
      std::fprintf(stderr, "msix manifest template: %s\n", t.error().message().c_str());
      std::abort();
    }
    return std::move(t).value();
  }();
  return parsed;
}

// The map keys have to be spelled like the dotted names in the template: they are matched as text,
// so the compiler cannot notice a difference, and a new placeholder needs an entry here.
// Restricted decides which of the two capability loops prints an entry.
tmpl::Value manifestValue(const ManifestData& d) {
  tmpl::Value::List capabilities;
  for (const ManifestCapability& c : d.Capabilities) {
    capabilities.push_back(
        tmpl::Value::Map{{"Name", c.Name}, {"Restricted", c.Restricted}, {"XMLNamespace", c.XMLNamespace}});
  }
  return tmpl::Value::Map{
      {"IdentityName", d.IdentityName},
      {"Version", d.Version},
      {"Publisher", d.Publisher},
      {"ProcessorArch", d.ProcessorArch},
      {"DisplayName", d.DisplayName},
      {"PublisherDisplayName", d.PublisherDisplayName},
      {"Description", d.Description},
      {"PropertiesLogo", d.PropertiesLogo},
      {"Language", d.Language},
      {"MinVersion", d.MinVersion},
      {"MaxVersionTested", d.MaxVersionTested},
      {"ApplicationID", d.ApplicationID},
      {"Executable", d.Executable},
      {"VisualDisplayName", d.VisualDisplayName},
      {"VisualDescription", d.VisualDescription},
      {"Square150x150Logo", d.Square150x150Logo},
      {"Square44x44Logo", d.Square44x44Logo},
      {"BackgroundColor", d.BackgroundColor},
      {"Capabilities", std::move(capabilities)},
  };
}

}  // namespace

Result<std::string> renderManifest(const ManifestData& data) { return manifestTemplate().execute(manifestValue(data)); }

}  // namespace qh::packer::msix

// PalumCtl, the control a page embeds: the dual scripting interface IPalumCtl, its events on
// _IPalumCtlEvents, creation properties from the page's property bag, activation by the container,
// and the control window that turns the worker's notifications into events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/palum_types.h"
#include "control/transfer_list.h"
#include "engine/file_entry.h"
#include "engine/form_param.h"
#include "engine/notify_record.h"
#include "engine/transfer_engine.h"
#include "platform/com/com.h"
#include "platform/com/hosting.h"
#include "platform/window/window.h"
#include "ui/file_drop_target.h"
#include "ui/file_list_view.h"

namespace palum {

using plat::com::BSTR;
using plat::com::IID;
using plat::com::IOleClientSite;
using plat::com::IOleObject;
using plat::com::IOleWindow;

// What an upload Run hands its progress dialog: the list's rows as entries, in list order, and a
// copy of the page's form fields.
struct UploadJob {
  std::vector<FileEntry> files;
  std::vector<FormParam> params;
};

// The scripting interface: IDispatch's operations, then the members in table order.
class IPalumCtl : public plat::com::IDispatch {
 public:
  using Parent = plat::com::IDispatch;
  static constexpr IID kIid = kIidIPalumCtl;

  virtual HRESULT Run() = 0;
  virtual HRESULT Cancel() = 0;
  virtual HRESULT SetFile(BSTR bsPath, BSTR bsName, double lSize) = 0;
  virtual HRESULT AddFile() = 0;
  virtual HRESULT DelFile() = 0;
  virtual HRESULT DelAllFile() = 0;
  // Outside the upload modes nothing is written.
  virtual HRESULT GetTotalFileSize(plat::com::VARIANT* lSize) = 0;
  virtual HRESULT GetTotalFileCount(int32_t* lCount) = 0;
  virtual HRESULT SelectFolder() = 0;
  virtual HRESULT IsAlive(BSTR* bsAlive) = 0;
  virtual HRESULT SetParam(BSTR bsName, BSTR bsValue) = 0;
  virtual HRESULT SetUploadUrl(BSTR bsVal) = 0;
  virtual HRESULT SetTraffic(int32_t lupload, int32_t ldownload) = 0;
  virtual HRESULT SetLimit(int32_t lCount, double lSize) = 0;
  virtual HRESULT Toggle() = 0;
  virtual HRESULT SetLogout(int32_t num, BSTR msg) = 0;
  virtual HRESULT SetErrout(int32_t num, BSTR msg) = 0;
  virtual HRESULT put_strSavePath(BSTR bsPath) = 0;
  virtual HRESULT get_strSavePath(BSTR* bsPath) = 0;
  virtual HRESULT put_bRecover(BSTR bsVal) = 0;
  virtual HRESULT put_bOpen(BSTR bsVal) = 0;
  // How often a file is tried again after a failure that may pass (0: never), and the longest
  // wait between two tries in milliseconds. Negative values count as 0; both are capped.
  virtual HRESULT SetRetry(int32_t lCount, int32_t lWait) = 0;
};

class PalumCtl
    : public plat::com::ComObject<IPalumCtl, plat::com::IConnectionPointContainer,
                                  plat::com::IObjectSafety, plat::com::IProvideClassInfo2,
                                  plat::com::IPersistPropertyBag, IOleObject, IOleWindow>,
      public plat::WindowHandler,
      private FileDropOwner {
 public:
  PalumCtl();
  ~PalumCtl() override;

  // IDispatch, driven by the member table.
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, plat::com::LCID lcid, plat::com::ITypeInfo** info) override;
  HRESULT GetIDsOfNames(const IID& iid, const char16_t* const* names, uint32_t count,
                        plat::com::LCID lcid, plat::com::DISPID* ids) override;
  HRESULT Invoke(plat::com::DISPID id, const IID& iid, plat::com::LCID lcid, uint16_t flags,
                 plat::com::DISPPARAMS* params, plat::com::VARIANT* result,
                 plat::com::EXCEPINFO* excepInfo, uint32_t* argErr) override;

  // IPalumCtl.
  HRESULT Run() override;
  HRESULT Cancel() override;
  HRESULT SetFile(BSTR bsPath, BSTR bsName, double lSize) override;
  HRESULT AddFile() override;
  HRESULT DelFile() override;
  HRESULT DelAllFile() override;
  HRESULT GetTotalFileSize(plat::com::VARIANT* lSize) override;
  HRESULT GetTotalFileCount(int32_t* lCount) override;
  HRESULT SelectFolder() override;
  HRESULT IsAlive(BSTR* bsAlive) override;
  HRESULT SetParam(BSTR bsName, BSTR bsValue) override;
  HRESULT SetUploadUrl(BSTR bsVal) override;
  HRESULT SetTraffic(int32_t lupload, int32_t ldownload) override;
  HRESULT SetLimit(int32_t lCount, double lSize) override;
  HRESULT SetRetry(int32_t lCount, int32_t lWait) override;
  HRESULT Toggle() override;
  HRESULT SetLogout(int32_t num, BSTR msg) override;
  HRESULT SetErrout(int32_t num, BSTR msg) override;
  HRESULT put_strSavePath(BSTR bsPath) override;
  HRESULT get_strSavePath(BSTR* bsPath) override;
  HRESULT put_bRecover(BSTR bsVal) override;
  HRESULT put_bOpen(BSTR bsVal) override;

  // IConnectionPointContainer.
  HRESULT FindConnectionPoint(const IID& iid, plat::com::IConnectionPoint** point) override;

  // IObjectSafety.
  HRESULT GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported, uint32_t* enabled) override;
  HRESULT SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) override;

  // IProvideClassInfo2.
  HRESULT GetClassInfo(plat::com::ITypeInfo** info) override;
  HRESULT GetGUID(uint32_t kind, plat::com::GUID* guid) override;

  // IPersistPropertyBag.
  HRESULT GetClassID(plat::com::CLSID* clsid) override;
  HRESULT InitNew() override;
  HRESULT Load(plat::com::IPropertyBag* bag, plat::com::IErrorLog* errorLog = nullptr) override;
  HRESULT Save(plat::com::IPropertyBag* bag, bool clearDirty, bool saveAll) override;

  // IOleObject.
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT DoVerb(int32_t verb, IOleClientSite* site, plat::Hwnd parent,
                 const plat::Rect& rect) override;
  HRESULT Close() override;

  // IOleWindow.
  HRESULT GetWindow(plat::Hwnd* window) override;

  // The control window's messages.
  plat::LResult Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                       plat::LParam lParam) override;

  int32_t NominalWidth() const { return width_; }
  int32_t NominalHeight() const { return height_; }
  const std::vector<FormParam>& Params() const { return params_; }
  TransferEngine& Engine() { return engine_; }
  // The job the last upload Run built for its progress dialog.
  const UploadJob& LastUploadJob() const { return lastUpload_; }
  // The worker stages of the engines of later uploads, instead of the transfer's own (tests give
  // stages that stand in for a server).
  void SetUploadStages(TransferEngine::Stages stages);

 private:
  HRESULT CreateControlWindow(plat::Hwnd parent, const plat::Rect& rect);
  // The creation properties' rules, in the order they are read.
  void ApplyWidth(const std::string& value);
  void ApplyHeight(const std::string& value);
  void ApplyMode(const std::string& value);
  void ApplyProtocol(const std::string& value);
  void ApplyUtf8(const std::string& value);
  // "COUNT,WAIT": the tries and the longest wait in milliseconds, as SetRetry takes them; a
  // missing wait keeps the one set.
  void ApplyRetry(const std::string& value);
  // Tells the container loading the properties (when it listens) which value was refused and
  // which it accepts.
  void TellRefused(const char16_t* name, const std::string& value, const char* accepted);
  void RecordBrowserPosition();
  void StartUpload();
  void RunProgressDialog(const UploadJob& job);
  void ReleaseWindowTies();
  HRESULT SendToNotifyWindow(uint32_t message, int32_t num, BSTR msg);

  void RaiseEvent(plat::com::DISPID id, plat::com::EventArgs& args);
  void RaiseRefresh();
  void OnRecord(uint32_t message, const NotifyRecord& record);
  void OnProgress();
  void OnSuccess(plat::WParam wParam);
  bool TranslateKey(const plat::Msg& msg);
  bool AddDroppedFile(const char* path) override;

  plat::com::DispatchMembers members_;
  plat::com::ConnectionPoint events_;
  plat::com::ComPtr<IOleClientSite> site_;
  plat::Hwnd window_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<FormParam> params_;
  TransferEngine engine_;
  TransferList list_{FileListView::Instance(), [this] { RaiseRefresh(); }};
  // Its target hands dropped files to this control, which passes them to list_.
  std::unique_ptr<FileDropRegistration> drop_;
  // The key hook reaches the control through this cell, cleared when the control goes, since the
  // window layer may still hold a copy of the hook while it runs the hooks.
  std::shared_ptr<PalumCtl*> keyTarget_;
  int keyHook_ = 0;
  UploadJob lastUpload_;
  std::optional<TransferEngine::Stages> uploadStages_;
  plat::com::IErrorLog* loadLog_ = nullptr;  // only while Load runs
};

// A new control with one reference held by the result; empty when memory runs out.
plat::com::ComPtr<PalumCtl> CreatePalumCtl();

}  // namespace palum
